// Pages on a scripted host: build one, fill its controls, press its buttons.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "FakeHost.h"
#include "Iso15693Page.h"
#include "MifareClassicPage.h"
#include "TypeAPage.h"
#include "TypeBPage.h"
#include <gtest/gtest.h>

// The enumerator order is also the window's tab order, because PagesWindowTest turns a Kind
// straight into a tab index.
enum class Kind { TypeA, TypeB, Vicinity, Mifare };

// Each Kind gets its page on the given host. The final return is reached only for a value outside
// the four enumerators, and callers dereference the result.
inline std::unique_ptr<ProtocolPage> MakePage(Kind kind, IReaderHost& host) {
    switch (kind) {
        case Kind::TypeA:
            return std::make_unique<TypeAPage>(host);
        case Kind::TypeB:
            return std::make_unique<TypeBPage>(host);
        case Kind::Vicinity:
            return std::make_unique<Iso15693Page>(host);
        case Kind::Mifare:
            return std::make_unique<MifareClassicPage>(host);
    }
    return nullptr;
}

// Finds a control by id and type. A missing or differently typed control records a failure and
// throws, which ends the test body instead of dereferencing null.
template <class T>
T& Control(const ProtocolPage& page, int id) {
    T* control = page.Get<T>(id);
    if (control == nullptr) {
        ADD_FAILURE() << "no control " << id << " of the expected kind";
        throw std::runtime_error("missing control");
    }
    return *control;
}

inline QLineEdit& Edit(const ProtocolPage& page, int id) {
    return Control<QLineEdit>(page, id);
}
// Uses Latin-1 both ways, matching SetText, so each byte of a test string is one character in the
// edit and back again.
inline std::string Text(const ProtocolPage& page, int id) {
    return Edit(page, id).text().toLatin1().toStdString();
}
inline void SetText(const ProtocolPage& page, int id, const QString& text) {
    Edit(page, id).setText(text);
}
inline void SetText(const ProtocolPage& page, int id, const std::string& text) {
    // The explicit size keeps every byte of the string, including bytes with the high bit set such
    // as "\xE9\xFF".
    SetText(page, id, QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}
// click() runs the button's handler before returning, so any wait a page performs happens inside
// this call.
inline void Click(const ProtocolPage& page, int id) {
    Control<QPushButton>(page, id).click();
}

// Searches for the substring in every console line, not only the last.
inline bool ConsoleHas(const FakeHost& host, const std::string& text) {
    for (int i = 0; i < host.ConsoleLineCount(); ++i) {
        if (host.ConsoleLine(i).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}
inline std::string LastConsoleLine(const FakeHost& host) {
    const int n = host.ConsoleLineCount();
    // Returns an empty string when the console holds no line.
    return n > 0 ? host.ConsoleLine(n - 1) : std::string();
}

// Returns the entry texts in box order, converted the same Latin-1 way as Text.
inline std::vector<std::string> Items(const QComboBox& box) {
    std::vector<std::string> items;
    for (int i = 0; i < box.count(); ++i) {
        items.push_back(box.itemText(i).toLatin1().toStdString());
    }
    return items;
}

// Scripted board replies used by several tests.
inline const std::string kTwoTags =
    "Inventory, 16 slots\r\nUID: 0xE0040150A1B2C3D4\r\nUID: 0xE0040150D4C3B2A1\r\nOK\r\n";

// Control IDs by page, the RF buttons' included.
namespace a {
using enum TypeAPage::Id;
// The RF button ids come from RfButtons and are shared by all pages; the ISO15693 namespace has no
// kScanUid.
inline constexpr int kRfOff = RfButtons::kRfOffId;
inline constexpr int kRfRst = RfButtons::kRfRstId;
inline constexpr int kScanUid = RfButtons::kScanUidId;
}  // namespace a
namespace b {
using enum TypeBPage::Id;
inline constexpr int kRfOff = RfButtons::kRfOffId;
inline constexpr int kRfRst = RfButtons::kRfRstId;
inline constexpr int kScanUid = RfButtons::kScanUidId;
}  // namespace b
namespace v {
using enum Iso15693Page::Id;
inline constexpr int kRfOff = RfButtons::kRfOffId;
inline constexpr int kRfRst = RfButtons::kRfRstId;
}  // namespace v
namespace m {
using enum MifareClassicPage::Id;
inline constexpr int kRfOff = RfButtons::kRfOffId;
inline constexpr int kRfRst = RfButtons::kRfRstId;
inline constexpr int kScanUid = RfButtons::kScanUidId;
}  // namespace m

// The CRC Enable check box of a page that has one.
inline QCheckBox* CrcEnable(const ProtocolPage& page) {
    // Tries each page's CRC Enable id and returns the first one that resolves to a check box, or
    // null when none does.
    for (int id : {int(a::kCrcEnable), int(b::kCrcEnable), int(v::kCrcEnable)}) {
        if (auto* box = page.Get<QCheckBox>(id)) {
            return box;
        }
    }
    return nullptr;
}

// Fixtures for a page before the press under test.
using Setup = std::function<void(ProtocolPage&, FakeHost&)>;

inline Setup Texts(std::vector<std::pair<int, std::string>> texts) {
    // The pairs are copied into the lambda, so the Setup stays usable after the argument's vector
    // is gone.
    return [texts](ProtocolPage& page, FakeHost&) {
        for (const auto& [id, text] : texts) {
            SetText(page, id, text);
        }
    };
}

// Unchecks CRC Enable, when the page has one, before the wrapped setup runs.
inline Setup CrcOff(Setup more) {
    return [more](ProtocolPage& page, FakeHost& host) {
        if (auto* box = CrcEnable(page)) {
            box->setChecked(false);
        }
        more(page, host);
    };
}

// Runs an answered two-tag inventory, then picks entry `pick`, then fills texts.
inline Setup AfterInventory(int pick, std::vector<std::pair<int, std::string>> texts = {}) {
    // Needs an ISO15693 page. The click waits for the scripted reply, after which the box holds
    // the two kTwoTags entries to pick from.
    return [pick, texts](ProtocolPage& page, FakeHost& host) {
        host.Reply("v -inv16\r", kTwoTags);
        Click(page, v::kInventory);
        Control<QComboBox>(page, v::kInventoryBox).setCurrentIndex(pick);
        Texts(texts)(page, host);
    };
}

// A host whose wait lets the test act as the user while the page waits.
class TypingHost : public FakeHost {
public:
    std::function<void()> duringWait;
    // The hook runs before the base wait, so anything it changes is already in place when the page
    // writes its fields back.
    bool AwaitCompletion(int timeoutMs) override {
        if (duringWait) {
            duringWait();
        }
        return FakeHost::AwaitCompletion(timeoutMs);
    }
};

// A host that reports another wait in progress.
class BusyHost : public FakeHost {
public:
    // Makes every page see a wait already in progress.
    bool Waiting() const override { return true; }
};
