// Every control that the code finds by ID is in its template, of the right
// kind and with its caption (or, for a combo box, its stored entries).
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include "Announced.h"
#include "DialogBuilder.h"
#include <gtest/gtest.h>

namespace {

// Each name is both the key passed to LoadDialogSpec and the base of the resource path
// ":/dialogs/<name>.json" checked below, so renaming one means renaming its resource as well.
constexpr char kMainWindow[] = "main-window";
constexpr char kTypeA[] = "type-a-page";
constexpr char kTypeB[] = "type-b-page";
constexpr char kIso15693[] = "iso15693-page";
constexpr char kMifareClassic[] = "mifare-classic-page";
constexpr char kAdvanced[] = "advanced-page";
// The six templates whose resources must exist; kRows and the size test below use the same six
// names.
constexpr const char* kTemplates[] = {kMainWindow, kTypeA,         kTypeB,
                                      kIso15693,   kMifareClassic, kAdvanced};

// One expected control: the template it belongs to, the ID it is found by, a kind word that IsKind
// knows, and the text Caption must return for it.
struct Row {
    const char* dialog;
    int id;
    const char* kind;
    const char* caption;  // combo boxes: the entries joined by '|'
};

// Rows whose control shows no caption that Caption reads (tab placeholder, list, picture, empty
// edits) carry "". The reverse check in the ID test fails for any ctl_ control of a template that
// has no row here, so a control added to a template needs its row. An ID appears once per template
// but may recur across templates: 1010 is a combo box on main-window and a button on type-a-page.
const Row kRows[] = {
    {kMainWindow, 1001, "tab", ""},
    {kMainWindow, 1010, "combo", ""},
    {kMainWindow, 1004, "button", "Refresh"},
    {kMainWindow, 1040, "list", ""},
    {kMainWindow, 1005, "button", "Clear"},

    {kTypeA, 1014, "picture", ""},
    {kTypeA, 1012, "button", "WUPA"},
    {kTypeA, 1009, "button", "REQA"},
    {kTypeA, 1013, "button", "AntiCol 1"},
    {kTypeA, 1010, "button", "Read"},
    {kTypeA, 1011, "button", "Scan UID"},
    {kTypeA, 1015, "button", "Sel 1"},
    {kTypeA, 1016, "button", "Sel 2"},
    {kTypeA, 1017, "button", "RF Rst"},
    {kTypeA, 1018, "button", "RF Off"},
    {kTypeA, 1019, "button", "AntiCol 2"},
    {kTypeA, 1020, "button", "Halt"},
    {kTypeA, 1021, "edit", ""},
    {kTypeA, 1022, "edit", ""},
    {kTypeA, 1023, "button", "AntiCol 3"},
    {kTypeA, 1024, "button", "Sel 3"},
    {kTypeA, 1025, "edit", ""},
    {kTypeA, 1026, "button", "Write"},
    {kTypeA, 1003, "edit", ""},
    {kTypeA, 1004, "edit", ""},
    {kTypeA, 1027, "check", "CRC Enable"},
    {kTypeA, 1005, "edit", ""},
    {kTypeA, 1028, "button", "Transmit"},

    {kTypeB, 1014, "picture", ""},
    {kTypeB, 1017, "button", "RF Rst"},
    {kTypeB, 1018, "button", "RF Off"},
    {kTypeB, 1009, "button", "REQB"},
    {kTypeB, 1012, "button", "WUPB"},
    {kTypeB, 1020, "button", "Halt"},
    {kTypeB, 1023, "button", "Attrib"},
    {kTypeB, 1024, "edit", ""},
    {kTypeB, 1022, "edit", ""},
    {kTypeB, 1011, "button", "Scan UID"},
    {kTypeB, 1025, "check", "CRC Enable"},
    {kTypeB, 1003, "edit", ""},
    {kTypeB, 1013, "button", "Transmit"},

    {kIso15693, 1027, "combo", "1|16"},
    {kIso15693, 1025, "check", "CRC Enable"},
    {kIso15693, 1003, "edit", ""},
    {kIso15693, 1013, "button", "Transmit"},
    {kIso15693, 1028, "combo", "None"},
    {kIso15693, 1004, "button", "Inventory"},
    {kIso15693, 1017, "button", "RF Rst"},
    {kIso15693, 1018, "button", "RF Off"},
    {kIso15693, 1010, "button", "Read"},
    {kIso15693, 1026, "button", "Write"},
    {kIso15693, 1029, "edit", ""},
    {kIso15693, 1006, "edit", ""},
    {kIso15693, 1019, "button", "Quiet"},

    {kMifareClassic, 1011, "button", "Scan UID"},
    {kMifareClassic, 1017, "button", "RF Rst"},
    {kMifareClassic, 1018, "button", "RF Off"},
    {kMifareClassic, 1030, "edit", ""},
    {kMifareClassic, 1031, "edit", ""},
    {kMifareClassic, 1032, "radio", "Key-A:"},
    {kMifareClassic, 1033, "radio", "Key-B:"},
    {kMifareClassic, 1034, "edit", ""},
    {kMifareClassic, 1003, "edit", ""},
    {kMifareClassic, 1004, "button", "Read Block"},
    {kMifareClassic, 1005, "button", "Write Block"},

    {kAdvanced, 1011, "button", "Scan"},
    {kAdvanced, 1035, "combo", "Deep Sleep1|Sleep|Normal"},
    {kAdvanced, 1007, "button", "CD Calibration"},
    {kAdvanced, 1036, "combo", "100 ms|200 ms|500 ms|1000 ms"},
    {kAdvanced, 1037, "combo", "Sector 0|Sector 1"},
    {kAdvanced, 1006, "combo", ""},
    {kAdvanced, 1010, "button", "Read"},
    {kAdvanced, 1005, "button", "Read All"},
    {kAdvanced, 1003, "edit", ""},
    {kAdvanced, 1026, "button", "Write"},
    {kAdvanced, 1008, "button", "Default"},
    {kAdvanced, 1041, "check", "NFC-A"},
    {kAdvanced, 1042, "check", "NFC-B"},
    {kAdvanced, 1043, "check", "NFC-V"},
    {kAdvanced, 1004, "button", "Engineer Test"},
    {kAdvanced, 1039, "edit", ""},
    {kAdvanced, 1047, "edit", ""},
    {kAdvanced, 1056, "edit", ""},
    {kAdvanced, 1057, "edit", ""},
    {kAdvanced, 1058, "edit", ""},
    {kAdvanced, 1059, "edit", ""},
    {kAdvanced, 1027, "button", "Config Setup"},
    {kAdvanced, 1046, "edit", ""},
    {kAdvanced, 1040, "edit", ""},
    {kAdvanced, 1044, "edit", ""},
    {kAdvanced, 1048, "edit", ""},
    {kAdvanced, 1060, "edit", ""},
    {kAdvanced, 1061, "edit", ""},
    {kAdvanced, 1062, "edit", ""},
    {kAdvanced, 1063, "edit", ""},
    {kAdvanced, 1049, "edit", ""},
    {kAdvanced, 1045, "edit", ""},
    {kAdvanced, 1028, "button", "Clear"},
};

// The caption a control shows, in the form of the table.
QString Caption(QWidget* widget) {
    // Push buttons, check boxes and radio buttons all derive from QAbstractButton, so this one
    // branch gives the text of all three kinds.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
    }
    // The entries in order, joined with '|': a combo box holding "1" and "16" gives "1|16", and an
    // empty one gives "".
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) {
            items << combo->itemText(i);
        }
        return items.join(QLatin1Char('|'));
    }
    // The edit's current text; every edit in the table is expected to start empty.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text();
    }
    // Any other widget, such as the tab placeholder, a list view or a picture label, yields "",
    // which is why those rows list an empty caption.
    return {};
}

// An unknown kind word falls through to false, so a misspelt kind in kRows shows up as a failed
// kind check, not as a pass.
bool IsKind(QWidget* widget, const char* kind) {
    struct Class {
        const char* kind;
        const char* className;
    };
    // Each kind word maps to a Qt class name passed to QObject::inherits, which also accepts
    // subclasses of that class.
    const Class classes[] = {{"button", "QPushButton"}, {"edit", "QLineEdit"},
                             {"combo", "QComboBox"},    {"check", "QCheckBox"},
                             {"radio", "QRadioButton"}, {"list", "QListView"},
                             {"picture", "QLabel"}};
    // The tab must be exactly a QWidget: comparing meta-objects rejects every subclass, whereas
    // inherits("QWidget") would accept any widget at all.
    if (std::strcmp(kind, "tab") == 0) {  // a plain placeholder
        return widget->metaObject() == &QWidget::staticMetaObject;
    }
    for (const Class& c : classes) {
        if (std::strcmp(kind, c.kind) == 0) {
            return widget->inherits(c.className);
        }
    }
    return false;
}

// Only presence in the Qt resource system is checked here; loading and building are left to the
// tests below.
TEST(Templates, AreCompiledIntoEveryProgramThatLinksTheBuilder) {
    for (const char* name : kTemplates) {
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/dialogs/%1.json").arg(name))) << name;
    }
}

// Checks table against templates in both directions: every row must be found, and afterwards every
// ctl_ control must have a row.
TEST(Templates, EveryNamedControlExistsWithItsKindAndCaption) {
    // roots owns the parent widget of each template; built is declared after it, so its
    // BuiltDialog values are destroyed before those widgets.
    std::map<std::string, std::unique_ptr<QWidget>> roots;
    std::map<std::string, BuiltDialog> built;
    for (const Row& row : kRows) {
        // A template is built only when its first row comes up; later rows of the same template
        // reuse that root and BuiltDialog.
        if (roots.count(row.dialog) == 0) {
            roots[row.dialog] = std::make_unique<QWidget>();
            built[row.dialog] = BuildDialog(LoadDialogSpec(row.dialog), roots[row.dialog].get());
        }
        // One test covers every row, so the trace names the template and control on each failure.
        SCOPED_TRACE(testing::Message() << "template " << row.dialog << ", control " << row.id);
        QWidget* widget = built[row.dialog].Control(row.id);
        // ASSERT ends the test on a missing control, because the following checks would
        // dereference null.
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(IsKind(widget, row.kind))
            << "is a " << widget->metaObject()->className() << ", expected " << row.kind;
        EXPECT_EQ(Caption(widget), QString::fromUtf8(row.caption));
        // A control with an ID carries the object name "ctl_" plus its decimal ID, e.g.
        // "ctl_1004"; the reverse check below parses this form.
        EXPECT_EQ(widget->objectName(), QStringLiteral("ctl_%1").arg(row.id));
        EXPECT_FALSE(Announced(widget).isEmpty());
    }
    // And nothing in the templates has an ID that the table lacks.
    for (const auto& [dialog, dialogControls] : built) {
        // Only widgets whose object name starts with "ctl_" are checked, so labels, groups and
        // pictures without an ID are skipped.
        for (QWidget* widget : dialogControls.All()) {
            const QString name = widget->objectName();
            if (!name.startsWith(QLatin1String("ctl_"))) {
                continue;
            }
            // mid(4) drops the four characters of "ctl_"; toInt gives 0 for a rest that is not a
            // number, which no row lists, so such a name is reported.
            const int id = name.mid(4).toInt();
            // row.dialog is compared with the std::string key by content, not by pointer.
            const bool listed =
                std::any_of(std::begin(kRows), std::end(kRows),
                            [&](const Row& row) { return row.dialog == dialog && row.id == id; });
            EXPECT_TRUE(listed) << "template " << dialog << " has an unlisted control " << id;
        }
    }
}

// Reads the specs alone, building no widgets: size in dialog units, title, font and whether the
// style list holds WS_VISIBLE.
TEST(Templates, HoldTheirCaptionSizeAndFont) {
    struct Expected {
        const char* name;
        QSize dlu;
        const char* caption;
        bool visible;
    };
    // Only main-window has a title, and type-a-page is the one template without WS_VISIBLE.
    const Expected expected[] = {
        {kMainWindow, {359, 299}, "Orvanel NFC Reader (Ver 1.0.0.2)", true},
        {kTypeA, {345, 235}, "", false},
        {kTypeB, {345, 220}, "", true},
        {kIso15693, {345, 165}, "", true},
        {kMifareClassic, {345, 165}, "", true},
        {kAdvanced, {345, 228}, "", true},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const DialogSpec spec = LoadDialogSpec(e.name);
        EXPECT_EQ(spec.dlu, e.dlu);
        EXPECT_EQ(spec.caption, QString::fromUtf8(e.caption));
        EXPECT_EQ(spec.fontFamily, QStringLiteral("Calibri Light"));
        EXPECT_EQ(spec.fontPoints, 11);
        EXPECT_EQ(spec.fontWeight, 300);
        // The flag must match exactly, so a page that gains WS_VISIBLE fails just as one that
        // loses it.
        EXPECT_EQ(spec.styles.contains(QStringLiteral("WS_VISIBLE")), e.visible);
    }
}

// Labels, group boxes and pictures have no ID; they are found by caption
// or image name.
TEST(Templates, ControlsWithoutIdAreNamedByCaptionOrImage) {
    // Such a control is found by its object name: the prefix "label_", "group_" or "picture_"
    // followed by the caption or image name as it stands, spaces and punctuation included.
    struct Named {
        const char* dialog;
        const char* objectName;
    };
    const Named named[] = {
        {kMainWindow, "label_COM:"},
        {kTypeA, "picture_type-a-banner"},
        {kTypeA, "group_Type 2 Tag"},
        {kTypeA, "group_Data Exchange"},
        {kTypeA, "label_Addr:"},
        {kTypeB, "picture_type-b-banner"},
        {kIso15693, "picture_iso15693-banner"},
        {kIso15693, "label_Time Slots:"},
        {kIso15693, "group_15693 Read/Write"},
        {kMifareClassic, "picture_mifare-classic-banner"},
        {kMifareClassic, "label_(16Bytes)"},
        {kMifareClassic, "label_Block No."},
        {kAdvanced, "picture_advanced-banner"},
        {kAdvanced, "group_QM71 Register"},
        {kAdvanced, "label_QM71 Wakup Time:"},
    };
    for (const Named& n : named) {
        // A fresh root on each pass, destroyed at the end of it, so a template is built again for
        // each of its names; the BuiltDialog result is not kept.
        QWidget root;
        BuildDialog(LoadDialogSpec(n.dialog), &root);
        // findChild searches recursively by default, so the control is found however deep it sits
        // under root.
        QWidget* widget = root.findChild<QWidget*>(QString::fromUtf8(n.objectName));
        ASSERT_NE(widget, nullptr) << n.dialog << " " << n.objectName;
        EXPECT_FALSE(Announced(widget).isEmpty()) << n.objectName;
    }
}

}  // namespace
