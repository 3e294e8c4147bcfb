// Every control that the code finds by ID is in its template, of the right
// kind and with its caption (or, for a combo box, its stored entries).
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include "DialogBuilder.h"
#include <gtest/gtest.h>

namespace {

struct Row {
    int dialog;
    int id;
    const char* kind;
    const char* caption;  // combo boxes: the entries joined by '|'
};

const Row kRows[] = {
    {102, 1001, "tab", ""},
    {102, 1010, "combo", ""},
    {102, 1004, "button", "Refresh"},
    {102, 1040, "list", ""},
    {102, 1005, "button", "Clear"},

    {103, 1014, "picture", ""},
    {103, 1012, "button", "WUPA"},
    {103, 1009, "button", "REQA"},
    {103, 1013, "button", "AntiCol 1"},
    {103, 1010, "button", "Read"},
    {103, 1011, "button", "Scan UID"},
    {103, 1015, "button", "Sel 1"},
    {103, 1016, "button", "Sel 2"},
    {103, 1017, "button", "RF Rst"},
    {103, 1018, "button", "RF Off"},
    {103, 1019, "button", "AntiCol 2"},
    {103, 1020, "button", "Halt"},
    {103, 1021, "edit", ""},
    {103, 1022, "edit", ""},
    {103, 1023, "button", "AntiCol 3"},
    {103, 1024, "button", "Sel 3"},
    {103, 1025, "edit", ""},
    {103, 1026, "button", "Write"},
    {103, 1003, "edit", ""},
    {103, 1004, "edit", ""},
    {103, 1027, "check", "CRC Enable"},
    {103, 1005, "edit", ""},
    {103, 1028, "button", "Transmit"},

    {104, 1014, "picture", ""},
    {104, 1017, "button", "RF Rst"},
    {104, 1018, "button", "RF Off"},
    {104, 1009, "button", "REQB"},
    {104, 1012, "button", "WUPB"},
    {104, 1020, "button", "Halt"},
    {104, 1023, "button", "Attrib"},
    {104, 1024, "edit", ""},
    {104, 1022, "edit", ""},
    {104, 1011, "button", "Scan UID"},
    {104, 1025, "check", "CRC Enable"},
    {104, 1003, "edit", ""},
    {104, 1013, "button", "Transmit"},

    {107, 1027, "combo", "1|16"},
    {107, 1025, "check", "CRC Enable"},
    {107, 1003, "edit", ""},
    {107, 1013, "button", "Transmit"},
    {107, 1028, "combo", "None"},
    {107, 1004, "button", "Inventory"},
    {107, 1017, "button", "RF Rst"},
    {107, 1018, "button", "RF Off"},
    {107, 1010, "button", "Read"},
    {107, 1026, "button", "Write"},
    {107, 1029, "edit", ""},
    {107, 1006, "edit", ""},
    {107, 1019, "button", "Quiet"},

    {108, 1011, "button", "Scan UID"},
    {108, 1017, "button", "RF Rst"},
    {108, 1018, "button", "RF Off"},
    {108, 1030, "edit", ""},
    {108, 1031, "edit", ""},
    {108, 1032, "radio", "Key-A:"},
    {108, 1033, "radio", "Key-B:"},
    {108, 1034, "edit", ""},
    {108, 1003, "edit", ""},
    {108, 1004, "button", "Read Block"},
    {108, 1005, "button", "Write Block"},

    {109, 1011, "button", "Scan"},
    {109, 1035, "combo", "Deep Sleep1|Sleep|Normal"},
    {109, 1007, "button", "CD Calibration"},
    {109, 1036, "combo", "100 ms|200 ms|500 ms|1000 ms"},
    {109, 1037, "combo", "Sector 0|Sector 1"},
    {109, 1006, "combo", ""},
    {109, 1010, "button", "Read"},
    {109, 1005, "button", "Read All"},
    {109, 1003, "edit", ""},
    {109, 1026, "button", "Write"},
    {109, 1008, "button", "Default"},
    {109, 1041, "check", "NFC-A"},
    {109, 1042, "check", "NFC-B"},
    {109, 1043, "check", "NFC-V"},
    {109, 1004, "button", "Engineer Test"},
    {109, 1039, "edit", ""},
    {109, 1047, "edit", ""},
    {109, 1056, "edit", ""},
    {109, 1057, "edit", ""},
    {109, 1058, "edit", ""},
    {109, 1059, "edit", ""},
    {109, 1027, "button", "Config Setup"},
    {109, 1046, "edit", ""},
    {109, 1040, "edit", ""},
    {109, 1044, "edit", ""},
    {109, 1048, "edit", ""},
    {109, 1060, "edit", ""},
    {109, 1061, "edit", ""},
    {109, 1062, "edit", ""},
    {109, 1063, "edit", ""},
    {109, 1049, "edit", ""},
    {109, 1045, "edit", ""},
    {109, 1028, "button", "Clear"},
};

// The caption a control shows, in the form of the table.
QString Caption(QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) {
            items << combo->itemText(i);
        }
        return items.join(QLatin1Char('|'));
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text();
    }
    return {};
}

bool IsKind(QWidget* widget, const char* kind) {
    struct Class {
        const char* kind;
        const char* className;
    };
    const Class classes[] = {{"button", "QPushButton"}, {"edit", "QLineEdit"},
                             {"combo", "QComboBox"},    {"check", "QCheckBox"},
                             {"radio", "QRadioButton"}, {"list", "QListView"},
                             {"picture", "QLabel"}};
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

TEST(Templates, AreCompiledIntoEveryProgramThatLinksTheBuilder) {
    for (const int id : {102, 103, 104, 107, 108, 109}) {
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/dialogs/%1.json").arg(id))) << id;
    }
}

TEST(Templates, EveryNamedControlExistsWithItsKindAndCaption) {
    std::map<int, std::unique_ptr<QWidget>> roots;
    std::map<int, BuiltDialog> built;
    for (const Row& row : kRows) {
        if (roots.count(row.dialog) == 0) {
            roots[row.dialog] = std::make_unique<QWidget>();
            built[row.dialog] = BuildDialog(LoadDialogSpec(row.dialog), roots[row.dialog].get());
        }
        SCOPED_TRACE(testing::Message() << "template " << row.dialog << ", control " << row.id);
        QWidget* widget = built[row.dialog].Control(row.id);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(IsKind(widget, row.kind))
            << "is a " << widget->metaObject()->className() << ", expected " << row.kind;
        EXPECT_EQ(Caption(widget), QString::fromUtf8(row.caption));
        EXPECT_EQ(widget->objectName(), QStringLiteral("ctl_%1").arg(row.id));
        EXPECT_FALSE(widget->accessibleName().isEmpty());
    }
    // And nothing in the templates has an ID that the table lacks.
    for (const auto& [dialog, dialogControls] : built) {
        for (QWidget* widget : dialogControls.All()) {
            const QString name = widget->objectName();
            if (!name.startsWith(QLatin1String("ctl_"))) {
                continue;
            }
            const int id = name.mid(4).toInt();
            const bool listed =
                std::any_of(std::begin(kRows), std::end(kRows),
                            [&](const Row& row) { return row.dialog == dialog && row.id == id; });
            EXPECT_TRUE(listed) << "template " << dialog << " has an unlisted control " << id;
        }
    }
}

TEST(Templates, HoldTheirCaptionSizeAndFont) {
    struct Expected {
        int id;
        QSize dlu;
        const char* caption;
        bool visible;
    };
    const Expected expected[] = {
        {102, {359, 299}, "Orvanel NFC Reader (Ver 1.0.0.2)", true},
        {103, {345, 235}, "", false},
        {104, {345, 220}, "", true},
        {107, {345, 165}, "", true},
        {108, {345, 165}, "", true},
        {109, {345, 228}, "", true},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.id);
        const DialogSpec spec = LoadDialogSpec(e.id);
        EXPECT_EQ(spec.id, e.id);
        EXPECT_EQ(spec.dlu, e.dlu);
        EXPECT_EQ(spec.caption, QString::fromUtf8(e.caption));
        EXPECT_EQ(spec.fontFamily, QStringLiteral("Calibri Light"));
        EXPECT_EQ(spec.fontPoints, 11);
        EXPECT_EQ(spec.fontWeight, 300);
        EXPECT_EQ(spec.styles.contains(QStringLiteral("WS_VISIBLE")), e.visible);
    }
}

// Labels, group boxes and pictures have no ID; they are found by caption.
TEST(Templates, ControlsWithoutIdAreNamedByCaptionOrImage) {
    struct Named {
        int dialog;
        const char* objectName;
    };
    const Named named[] = {
        {102, "label_COM:"},          {103, "picture_130"},         {103, "group_Type 2 Tag"},
        {103, "group_Data Exchange"}, {103, "label_Addr:"},         {104, "picture_131"},
        {107, "picture_132"},         {107, "label_Time Slots:"},   {107, "group_15693 Read/Write"},
        {108, "picture_133"},         {108, "label_(16Bytes)"},     {108, "label_Block No."},
        {109, "picture_134"},         {109, "group_QM71 Register"}, {109, "label_QM71 Wakup Time:"},
    };
    for (const Named& n : named) {
        QWidget root;
        BuildDialog(LoadDialogSpec(n.dialog), &root);
        QWidget* widget = root.findChild<QWidget*>(QString::fromUtf8(n.objectName));
        ASSERT_NE(widget, nullptr) << n.dialog << " " << n.objectName;
        EXPECT_FALSE(widget->accessibleName().isEmpty()) << n.objectName;
    }
}

}  // namespace
