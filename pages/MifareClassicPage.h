// The Crypto_M page: MIFARE Classic block read and write with key A or key
// B, which the reader board authenticates and carries out, and the type A
// RF and UID buttons.
#pragma once

#include <cstddef>
#include <string_view>

#include <QString>

#include "CommandBuilder.h"
#include "ProtocolPage.h"
#include "RfButtons.h"

class MifareClassicPage : public ProtocolPage {
    Q_OBJECT
public:
    // Control IDs in the template.
    enum Id : int {
        kKeyAEdit = 1030,
        kKeyBEdit = 1031,
        kKeyA = 1032,
        kKeyB = 1033,
        kBlockNoEdit = 1034,
        kDataEdit = 1003,
        kReadBlock = 1004,
        kWriteBlock = 1005,
    };

    static constexpr char kTemplateName[] = "mifare-classic-page";

    explicit MifareClassicPage(IReaderHost& host, QWidget* parent = nullptr);

    const RfButtons& Rf() const { return rf_; }
    void OnReadBlock();
    void OnWriteBlock();

private:
    CommandBuilder BlockLine(std::string_view caption, std::size_t limit, std::string_view word);

    RfButtons rf_;
    QString keyA_ = QStringLiteral("3C5A96E10B2D");
    QString keyB_ = QStringLiteral("3C5A96E10B2D");
    int keyChoice_ = 0;  // 0: Key-A, 1: Key-B, -1: neither radio button checked
    QString blockNo_ = QStringLiteral("0");
    QString data_;
};
