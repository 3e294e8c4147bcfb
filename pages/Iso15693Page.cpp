#include "Iso15693Page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "CommandBuilder.h"
#include "PageWiring.h"
#include "Reply.h"

namespace {

constexpr std::size_t kLineLimit = 31;       // the reader's line length, "\r" included
constexpr std::size_t kWriteLineLimit = 63;  // the reader takes longer block writes

// The reader prints each tag as "UID: ", two more characters, then the UID.
constexpr std::string_view kUidKey = "UID: ";
constexpr std::size_t kUidSkip = 2;
constexpr std::size_t kUidDigits = 16;

constexpr RfLines kVicinityRfLines{"rf -off\r", "rf -reset\r", "v -setup\r", ""};

}  // namespace

Iso15693Page::Iso15693Page(IReaderHost& host, QWidget* parent)
    : ProtocolPage(kTemplateName, host, parent),
      rf_(host, kVicinityRfLines),
      inventory_(RequireControl<QComboBox>(*this, kInventoryBox)) {
    rf_.Connect(*this);
    OnClicked(*this, kInventory, &Iso15693Page::OnInventory);
    OnClicked(*this, kQuiet, &Iso15693Page::OnQuiet);
    OnClicked(*this, kRead, &Iso15693Page::OnRead);
    OnClicked(*this, kWrite, &Iso15693Page::OnWrite);
    OnClicked(*this, kTransmit, &Iso15693Page::OnTransmit);

    ClickOnEnter(*this, kTransmitEdit, kTransmit);

    // The box starts with its template entry "None" and nothing selected.
    inventory_.setCurrentIndex(-1);
    // The Inventory box holds no field: the handlers work on its list directly.
    BindCheck(kCrcEnable, crcEnable_);
    BindText(kTransmitEdit, transmit_);
    BindIndex(kTimeSlots, timeSlots_);
    BindText(kAddrEdit, addr_);
    BindText(kDataEdit, data_);
    UpdateData(false);
}

// An inventory that times out keeps the previous entries and selection. The
// fields are taken in again after the wait, so that what the user typed
// meanwhile survives the write-back.
void Iso15693Page::OnInventory() {
    if (Host().Waiting()) {
        return;
    }
    UpdateData(true);
    const ExchangeResult reply =
        Host().Exchange(timeSlots_ == 0 ? "v -inv1\r" : "v -inv16\r", kInventoryTimeoutMs);
    if (Host().Closing()) {
        return;
    }
    UpdateData(true);
    if (reply.Completed()) {
        FillInventory(reply.lines);
    }
    UpdateData(false);
}

// One entry per reply line that holds the key, duplicates and short UIDs
// included, in the order of the lines; the first is selected.
void Iso15693Page::FillInventory(const std::vector<std::string>& lines) {
    inventory_.clear();
    for (const std::string& line : lines) {
        if (const auto uid = AfterKey(line, kUidKey, kUidSkip, kUidDigits)) {
            inventory_.addItem(ConsoleText(*uid));
        }
    }
    inventory_.setCurrentIndex(inventory_.count() > 0 ? 0 : -1);
}

std::optional<QString> Iso15693Page::SelectedUid() {
    const int index = inventory_.currentIndex();
    if (index < 0) {
        Host().MessageBox("ISO15693",
                          "No UID is selected. Run Inventory first, then pick a UID in the "
                          "Inventory box.",
                          true);
        return std::nullopt;
    }
    return inventory_.itemText(index);
}

void Iso15693Page::OnQuiet() {
    UpdateData(true);
    if (const auto uid = SelectedUid()) {
        CommandBuilder("Quiet", kLineLimit).Text("v -quiet ").Entry(*uid).Text(" \r").Send(Host());
    }
}

void Iso15693Page::OnRead() {
    UpdateData(true);
    if (const auto uid = SelectedUid()) {
        CommandBuilder("Read", kLineLimit)
            .Text("v -rd ")
            .Entry(addr_)
            .Text(" ")
            .Entry(*uid)
            .Text("\r")
            .Send(Host());
    }
}

void Iso15693Page::OnWrite() {
    UpdateData(true);
    if (const auto uid = SelectedUid()) {
        CommandBuilder("Write", kWriteLineLimit)
            .Text("v -wr ")
            .Entry(addr_)
            .Text(" ")
            .Entry(data_)
            .Text(" ")
            .Entry(*uid)
            .Text("\r")
            .Send(Host());
    }
}

void Iso15693Page::OnTransmit() {
    UpdateData(true);
    CommandBuilder("Transmit", kLineLimit)
        .Text("v -trans ")
        .Text(crcEnable_ != 0 ? "-crc " : "-nocrc ")
        .Entry(transmit_)
        .Text("\r")
        .Send(Host());
    UpdateData(false);
}
