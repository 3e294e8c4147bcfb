/*
 * Reads and writes MIFARE Classic blocks with key A or key B, and wires the RF buttons and hex
 * hints on the key and data edits. UpdateData copies the edits and the key radio choice into the
 * fields, or writes them back, by hand. Each button handler goes through BlockLine, which takes
 * the fields in and builds the line with CommandBuilder, then sends it through the host.
 */
#include "CPPFour.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "CommandBuilder.h"
#include "HexHint.h"
#include "PageWiring.h"

namespace {

// A read line such as "mifare -cread ka 3C5A96E10B2D 0\r" is 32 bytes. A write adds a space, 32
// data digits and "\r", giving 66, which is why writes get the longer limit.
constexpr std::size_t kReadLineLimit = 63;  // the reader's line lengths, "\r" included
constexpr std::size_t kWriteLineLimit = 127;

constexpr int kKeyDigits = 12;
constexpr int kBlockDigits = 32;

}  // namespace

CPPFour::CPPFour(IReaderHost& host, QWidget* parent)
    : CPage(kTemplateId, host, parent), rf_(host, kTypeARfLines) {
    rf_.Connect(*this);
    OnClicked(*this, kReadBlock, &CPPFour::OnReadBlock);
    OnClicked(*this, kWriteBlock, &CPPFour::OnWriteBlock);

    AttachHexHint(RequireControl<QLineEdit>(*this, kKeyAEdit), kKeyDigits, tr("Key A"));
    AttachHexHint(RequireControl<QLineEdit>(*this, kKeyBEdit), kKeyDigits, tr("Key B"));
    AttachHexHint(RequireControl<QLineEdit>(*this, kDataEdit), kBlockDigits, tr("Block data"));

    // This runs after the hints are attached, so setText's textChanged tints the edits for the
    // starting values.
    UpdateData(false);
}

void CPPFour::UpdateData(bool fromControls) {
    auto& keyAControl = RequireControl<QLineEdit>(*this, kKeyAEdit);
    auto& keyBControl = RequireControl<QLineEdit>(*this, kKeyBEdit);
    auto& keyARadio = RequireControl<QRadioButton>(*this, kKeyA);
    auto& keyBRadio = RequireControl<QRadioButton>(*this, kKeyB);
    auto& blockNoControl = RequireControl<QLineEdit>(*this, kBlockNoEdit);
    auto& dataControl = RequireControl<QLineEdit>(*this, kDataEdit);
    if (fromControls) {
        keyA_ = keyAControl.text();
        keyB_ = keyBControl.text();
        // -1 records that neither radio is checked. BlockLine treats any value but 0, -1 included,
        // as key B.
        keyChoice_ = keyARadio.isChecked() ? 0 : keyBRadio.isChecked() ? 1 : -1;
        blockNo_ = blockNoControl.text();
        data_ = dataControl.text();
    } else {
        keyAControl.setText(keyA_);
        keyBControl.setText(keyB_);
        // Unchecking needs the group's exclusivity off for a moment.
        keyARadio.setAutoExclusive(false);
        keyBRadio.setAutoExclusive(false);
        keyARadio.setChecked(keyChoice_ == 0);
        keyBRadio.setChecked(keyChoice_ == 1);
        // Exclusivity comes back on so that user clicks again keep at most one radio checked.
        keyARadio.setAutoExclusive(true);
        keyBRadio.setAutoExclusive(true);
        blockNoControl.setText(blockNo_);
        dataControl.setText(data_);
    }
}

// Takes the fields in and starts a block line: command word, key type, the
// chosen key and the block number. The key not chosen is not sent.
CommandBuilder CPPFour::BlockLine(std::string_view caption, std::size_t limit,
                                  std::string_view word) {
    // Taking the fields in here means every line is built from what the edits hold at the click.
    UpdateData(true);
    CommandBuilder line(caption, limit);
    line.Text(word)
        .Text(keyChoice_ == 0 ? "ka " : "kb ")
        .Entry(keyChoice_ == 0 ? keyA_ : keyB_)
        .Text(" ")
        .Entry(blockNo_);
    return line;
}

void CPPFour::OnReadBlock() {
    BlockLine("Read Block", kReadLineLimit, "mifare -cread ").Text("\r").Send(Host());
}

void CPPFour::OnWriteBlock() {
    BlockLine("Write Block", kWriteLineLimit, "mifare -cwrite ")
        .Text(" ")
        .Entry(data_)
        .Text("\r")
        .Send(Host());
}
