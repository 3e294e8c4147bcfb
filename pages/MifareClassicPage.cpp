/*
 * Reads and writes MIFARE Classic blocks with key A or key B and wires the type A RF buttons. The
 * key and data edits get hex hints, and the fields are bound to their controls. Each handler takes
 * the fields in through BlockLine, builds one line with CommandBuilder and sends it through the
 * host. An over-long line or a non-Latin-1 entry is refused in the console instead.
 */
#include "MifareClassicPage.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>

#include "CommandBuilder.h"
#include "HexHint.h"
#include "PageWiring.h"

namespace {

// A write with key, block "0" and 32 data digits is 15+3+12+1+1+1+32+1 = 66 bytes, past the read
// limit of 63.
constexpr std::size_t kReadLineLimit = 63;  // the reader's line lengths, "\r" included
constexpr std::size_t kWriteLineLimit = 127;

constexpr int kKeyDigits = 12;
constexpr int kBlockDigits = 32;

}  // namespace

MifareClassicPage::MifareClassicPage(IReaderHost& host, QWidget* parent)
    : ProtocolPage(kTemplateName, host, parent), rf_(host, kTypeARfLines) {
    rf_.Connect(*this);
    OnClicked(*this, kReadBlock, &MifareClassicPage::OnReadBlock);
    OnClicked(*this, kWriteBlock, &MifareClassicPage::OnWriteBlock);

    AttachHexHint(RequireControl<QLineEdit>(*this, kKeyAEdit), kKeyDigits, tr("Key A"));
    AttachHexHint(RequireControl<QLineEdit>(*this, kKeyBEdit), kKeyDigits, tr("Key B"));
    AttachHexHint(RequireControl<QLineEdit>(*this, kDataEdit), kBlockDigits, tr("Block data"));

    // The hints are attached before binding so they follow every later write to these edits.
    BindText(kKeyAEdit, keyA_);
    BindText(kKeyBEdit, keyB_);
    // The group starts at kKeyA, so keyChoice_ 0 is Key A and 1 is Key B.
    BindRadioGroup(kKeyA, keyChoice_);
    BindText(kBlockNoEdit, blockNo_);
    BindText(kDataEdit, data_);
    UpdateData(false);
}

// Takes the fields in and starts a block line: command word, key type, the
// chosen key and the block number. The key not chosen is not sent.
CommandBuilder MifareClassicPage::BlockLine(std::string_view caption, std::size_t limit,
                                            std::string_view word) {
    UpdateData(true);
    CommandBuilder line(caption, limit);
    // Only key A is chosen by 0. Any other keyChoice_ sends "kb " with Key B's text.
    line.Text(word)
        .Text(keyChoice_ == 0 ? "ka " : "kb ")
        .Entry(keyChoice_ == 0 ? keyA_ : keyB_)
        .Text(" ")
        .Entry(blockNo_);
    return line;
}

void MifareClassicPage::OnReadBlock() {
    BlockLine("Read Block", kReadLineLimit, "mifare -cread ").Text("\r").Send(Host());
}

void MifareClassicPage::OnWriteBlock() {
    // The data entry goes after the block number, separated by one space, and "\r" ends the line.
    BlockLine("Write Block", kWriteLineLimit, "mifare -cwrite ")
        .Text(" ")
        .Entry(data_)
        .Text("\r")
        .Send(Host());
}
