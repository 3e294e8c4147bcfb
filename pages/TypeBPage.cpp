#include "TypeBPage.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "CommandBuilder.h"
#include "HexHint.h"
#include "PageWiring.h"
#include "Reply.h"

namespace {

constexpr std::size_t kLineLimit = 31;  // the reader's line length, "\r" included

constexpr int kPupiDigits = 8;

constexpr RfLines kTypeBRfLines{"rf -off\r\n", "rf -reset\r\n", "b -setup\r\n", "b -getuid\r"};

}  // namespace

TypeBPage::TypeBPage(IReaderHost& host, QWidget* parent)
    : ProtocolPage(kTemplateName, host, parent), rf_(host, kTypeBRfLines) {
    rf_.Connect(*this);
    OnClicked(*this, kReqb, &TypeBPage::OnReqb);
    OnClicked(*this, kWupb, &TypeBPage::OnWupb);
    OnClicked(*this, kHalt, &TypeBPage::OnHalt);
    OnClicked(*this, kAttrib, &TypeBPage::OnAttrib);
    OnClicked(*this, kTransmit, &TypeBPage::OnTransmit);

    ClickOnEnter(*this, kAttribEdit, kAttrib);
    ClickOnEnter(*this, kHaltEdit, kHalt);
    ClickOnEnter(*this, kTransmitEdit, kTransmit);

    AttachHexHint(RequireControl<QLineEdit>(*this, kAttribEdit), kPupiDigits, tr("PUPI"));
    AttachHexHint(RequireControl<QLineEdit>(*this, kHaltEdit), kPupiDigits, tr("PUPI"));

    BindText(kAttribEdit, attrib_);
    BindText(kHaltEdit, halt_);
    BindText(kTransmitEdit, transmit_);
    BindCheck(kCrcEnable, crcEnable_);
    UpdateData(false);
}

void TypeBPage::OnReqb() {
    Request("b -reqb\r\n");
}
void TypeBPage::OnWupb() {
    Request("b -wupb\r");
}

// The PUPI is the 8 characters after "ATQB: " in the line before the "OK"
// line; it goes into both fields, which the user may then edit apart. The
// fields are taken in after the wait, so that what the user typed meanwhile
// survives the write-back.
void TypeBPage::Request(const char* line) {
    if (Host().Waiting()) {
        return;
    }
    const ExchangeResult reply = Host().Exchange(line, kRequestTimeoutMs);
    if (Host().Closing()) {
        return;
    }
    UpdateData(true);
    const auto result = LineBeforeCompletion(reply);
    const auto pupi = result ? AfterKey(*result, "ATQB: ", 0, kPupiDigits) : std::nullopt;
    attrib_ = pupi ? ConsoleText(*pupi) : QString();
    halt_ = attrib_;
    UpdateData(false);
}

void TypeBPage::OnHalt() {
    UpdateData(true);
    CommandBuilder("Halt", kLineLimit).Text("b -halt ").Entry(halt_).Text("\r").Send(Host());
    UpdateData(false);
}

void TypeBPage::OnAttrib() {
    UpdateData(true);
    CommandBuilder("Attrib", kLineLimit).Text("b -attrib ").Entry(attrib_).Text("\r").Send(Host());
    UpdateData(false);
}

void TypeBPage::OnTransmit() {
    UpdateData(true);
    CommandBuilder("Transmit", kLineLimit)
        .Text("b -trans ")
        .Text(crcEnable_ != 0 ? "-crc " : "-nocrc ")
        .Entry(transmit_)
        .Text("\r")
        .Send(Host());
    UpdateData(false);
}
