// The ISO15693 page: inventory in 1 or 16 time slots, which fills the
// Inventory box with every UID the reader printed; stay quiet, block read
// and block write addressed to the selected UID; raw frames and the RF
// buttons.
#pragma once

#include <optional>

#include <QString>

#include "ProtocolPage.h"
#include "RfButtons.h"

class QComboBox;

class Iso15693Page : public ProtocolPage {
    Q_OBJECT
public:
    // Control IDs in the template.
    enum Id : int {
        kTimeSlots = 1027,
        kCrcEnable = 1025,
        kTransmitEdit = 1003,
        kTransmit = 1013,
        kInventoryBox = 1028,
        kInventory = 1004,
        kRead = 1010,
        kWrite = 1026,
        kDataEdit = 1029,
        kAddrEdit = 1006,
        kQuiet = 1019,
    };

    static constexpr char kTemplateName[] = "iso15693-page";
    static constexpr int kInventoryTimeoutMs = 2000;

    explicit Iso15693Page(IReaderHost& host, QWidget* parent = nullptr);

    const RfButtons& Rf() const { return rf_; }
    void OnInventory();
    void OnQuiet();
    void OnRead();
    void OnWrite();
    void OnTransmit();

private:
    // The selected entry's text, or nothing (after an error box) when no
    // entry is selected.
    std::optional<QString> SelectedUid();
    void FillInventory(const std::vector<std::string>& lines);

    RfButtons rf_;
    int crcEnable_ = 1;
    QString transmit_;
    int timeSlots_ = 1;  // position in the Time Slots list: 0 is "1", 1 is "16"
    QComboBox& inventory_;
    QString addr_;
    QString data_;
};
