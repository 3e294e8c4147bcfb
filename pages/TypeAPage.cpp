/*
 * Wires the ISO14443A page's buttons to fixed reader lines or to lines assembled from the page's
 * fields. The constructor connects every handler, binds the fields and then writes their starting
 * values into the controls. Each handler that reads an edit first calls UpdateData(true).
 * Anticollision runs a blocking exchange and copies the UID part of its result into the select
 * field of the same cascade level, which that level's select button then sends.
 */
#include "TypeAPage.h"

#include <string>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "CommandBuilder.h"
#include "HexHint.h"
#include "PageWiring.h"
#include "Reply.h"

namespace {

constexpr std::size_t kLineLimit = 31;  // the reader's line length, "\r" included

// Characters of one UID CLn: the hint on each select edit uses it, and anticollision keeps that
// many trailing characters of the result line.
constexpr int kUidClnDigits = 8;

}  // namespace

TypeAPage::TypeAPage(IReaderHost& host, QWidget* parent)
    : ProtocolPage(kTemplateName, host, parent), rf_(host, kTypeARfLines) {
    // The RF handlers are connected with the page as context and capture rf_, a member, so they
    // cannot run after the page is gone.
    rf_.Connect(*this);
    OnClicked(*this, kReqa, &TypeAPage::OnReqa);
    OnClicked(*this, kWupa, &TypeAPage::OnWupa);
    OnClicked(*this, kHalt, &TypeAPage::OnHalt);
    OnClicked(*this, kAntiCol1, &TypeAPage::OnAntiCol1);
    OnClicked(*this, kAntiCol2, &TypeAPage::OnAntiCol2);
    OnClicked(*this, kAntiCol3, &TypeAPage::OnAntiCol3);
    OnClicked(*this, kSel1, &TypeAPage::OnSel1);
    OnClicked(*this, kSel2, &TypeAPage::OnSel2);
    OnClicked(*this, kSel3, &TypeAPage::OnSel3);
    OnClicked(*this, kRead, &TypeAPage::OnRead);
    OnClicked(*this, kWrite, &TypeAPage::OnWrite);
    OnClicked(*this, kTransmit, &TypeAPage::OnTransmit);

    ClickOnEnter(*this, kSel1Edit, kSel1);
    ClickOnEnter(*this, kSel2Edit, kSel2);
    ClickOnEnter(*this, kSel3Edit, kSel3);
    ClickOnEnter(*this, kTransmitEdit, kTransmit);

    AttachHexHint(RequireControl<QLineEdit>(*this, kSel1Edit), kUidClnDigits, tr("UID CL1"));
    AttachHexHint(RequireControl<QLineEdit>(*this, kSel2Edit), kUidClnDigits, tr("UID CL2"));
    AttachHexHint(RequireControl<QLineEdit>(*this, kSel3Edit), kUidClnDigits, tr("UID CL3"));

    BindText(kSel1Edit, sel1_);
    BindText(kSel2Edit, sel2_);
    BindText(kSel3Edit, sel3_);
    BindText(kDataEdit, data_);
    BindText(kAddrEdit, addr_);
    BindCheck(kCrcEnable, crcEnable_);
    BindText(kTransmitEdit, transmit_);
    // Writes the initial field values into the controls, so the CRC box starts checked from
    // crcEnable_ = 1.
    UpdateData(false);
}

void TypeAPage::OnReqa() {
    Host().SendCommand("a -reqa\r", true);
}
void TypeAPage::OnWupa() {
    Host().SendCommand("a -wupa\r", true);
}
void TypeAPage::OnHalt() {
    Host().SendCommand("a -hlta\r", true);
}

void TypeAPage::OnAntiCol1() {
    AntiCollision('1', sel1_);
}
void TypeAPage::OnAntiCol2() {
    AntiCollision('2', sel2_);
}
void TypeAPage::OnAntiCol3() {
    AntiCollision('3', sel3_);
}

// The reader prints the UID CLn at the end of the line before its "OK" line.
// The fields are taken in after the wait, so that what the user typed
// meanwhile survives the write-back.
void TypeAPage::AntiCollision(char level, QString& selField) {
    if (Host().Waiting()) {
        return;
    }
    // For level '2' the line is "a -anticol 2\r".
    const std::string line = std::string("a -anticol ") + level + "\r";
    const ExchangeResult reply = Host().Exchange(line, kAntiCollisionTimeoutMs);
    // A close during the wait ends here, before any field or control is touched.
    if (Host().Closing()) {
        return;
    }
    UpdateData(true);
    // A short result keeps no line feed of the framing: the select line
    // would refuse it.
    const auto result = LineBeforeCompletion(reply);
    // With no result line the field is cleared rather than left holding an older UID.
    selField =
        result ? ConsoleText(LastChars(WithoutFramingLineFeed(*result), kUidClnDigits)) : QString();
    UpdateData(false);
}

void TypeAPage::OnSel1() {
    Select('1', sel1_);
}
void TypeAPage::OnSel2() {
    Select('2', sel2_);
}
void TypeAPage::OnSel3() {
    Select('3', sel3_);
}

void TypeAPage::Select(char level, const QString& selField) {
    // Reads all bound fields, so the edit's current text is what is sent, also when Enter in the
    // edit triggered the click.
    UpdateData(true);
    // Example: level '1' with field "A1B2C3D4" assembles "a -sel 1 A1B2C3D4\r", 18 characters,
    // within kLineLimit.
    const std::string prefix = std::string("a -sel ") + level + " ";
    CommandBuilder(std::string("Sel ") + level, kLineLimit)
        .Text(prefix)
        .Entry(selField)
        .Text("\r")
        .Send(Host());
}

void TypeAPage::OnRead() {
    UpdateData(true);
    CommandBuilder("Read", kLineLimit).Text("t2t -rd ").Entry(addr_).Text("\r").Send(Host());
}

void TypeAPage::OnWrite() {
    UpdateData(true);
    CommandBuilder("Write", kLineLimit)
        .Text("t2t -wr ")
        .Entry(addr_)
        .Text(" ")
        .Entry(data_)
        .Text("\r")
        .Send(Host());
}

void TypeAPage::OnTransmit() {
    UpdateData(true);
    // BindCheck stores 1 or 0; any nonzero value selects "-crc ".
    CommandBuilder("Transmit", kLineLimit)
        .Text("a -trans ")
        .Text(crcEnable_ != 0 ? "-crc " : "-nocrc ")
        .Entry(transmit_)
        .Text("\r")
        .Send(Host());
}
