// The ISO14443B page: REQB and WUPB, which copy the card's PUPI from the
// reader's ATQB line into the Attrib and Halt fields, ATTRIB, HLTB, raw
// frames and the RF buttons. Line ends differ between its commands.
#pragma once

#include <QString>

#include "ProtocolPage.h"
#include "RfButtons.h"

class TypeBPage : public ProtocolPage {
    Q_OBJECT
public:
    // Control IDs in the template.
    enum Id : int {
        kReqb = 1009,
        kWupb = 1012,
        kHalt = 1020,
        kAttrib = 1023,
        kAttribEdit = 1024,
        kHaltEdit = 1022,
        kCrcEnable = 1025,
        kTransmitEdit = 1003,
        kTransmit = 1013,
    };

    static constexpr char kTemplateName[] = "type-b-page";
    static constexpr int kRequestTimeoutMs = 500;

    explicit TypeBPage(IReaderHost& host, QWidget* parent = nullptr);

    const RfButtons& Rf() const { return rf_; }
    void OnReqb();
    void OnWupb();
    void OnHalt();
    void OnAttrib();
    void OnTransmit();

private:
    void Request(const char* line);

    RfButtons rf_;
    QString attrib_;
    QString halt_;
    QString transmit_;
    int crcEnable_ = 1;
};
