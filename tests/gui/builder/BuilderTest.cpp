// The dialog builder: template parsing, dialog units, fonts, and how the
// controls are made, stacked, grouped, ordered and named; the page base.
#include <algorithm>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "Announced.h"
#include "DialogBuilder.h"
#include "ProtocolPage.h"
#include <gtest/gtest.h>

namespace {

// ---- parsing -------------------------------------------------------------

const char kGood[] = R"({"size": [20, 10],
    "font": {"family": "Calibri Light", "points": 11, "weight": 300},
    "controls": [%1]})";

// Puts the given control objects into the %1 slot of kGood, so each test writes only its
// "controls" entries and still gets a valid size and font; the result goes back to UTF-8 bytes,
// the form ParseDialogSpec reads.
QByteArray WithControls(const char* controls) {
    return QString::fromLatin1(kGood).arg(QLatin1String(controls)).toUtf8();
}

TEST(ParseDialogSpec, ReadsEveryFieldOfAControl) {
    QString error;
    // The combo sets every field a control can carry, while the label leaves out "id"; the last
    // checks show that a missing id parses as -1 rather than failing.
    const auto spec = ParseDialogSpec(
        WithControls(R"({"id": 1001, "kind": "combo", "items": ["b", "a"], "rect": [1, 2, 3, 4],
                         "styles": ["CBS_SORT"], "name": "Pick"},
                        {"kind": "label", "text": "H", "rect": [0, 0, 8, 8]})"),
        &error);
    // ASSERT rather than EXPECT, because the indexing below would run past an empty list if
    // parsing failed; the parser's own message is printed to say why.
    ASSERT_TRUE(spec) << error.toStdString();
    ASSERT_EQ(spec->controls.size(), 2u);
    const ControlSpec& combo = spec->controls[0];
    EXPECT_EQ(combo.id, 1001);
    EXPECT_EQ(combo.items, (QStringList{"b", "a"}));
    EXPECT_EQ(combo.dlu, QRect(1, 2, 3, 4));
    // Has answers true here only because "CBS_SORT" is listed in the template's "styles" array.
    EXPECT_TRUE(combo.Has("CBS_SORT"));
    EXPECT_EQ(combo.name, QStringLiteral("Pick"));
    EXPECT_EQ(spec->controls[1].id, -1);
    EXPECT_EQ(spec->controls[1].text, QStringLiteral("H"));
}

TEST(ParseDialogSpec, RefusesBrokenTemplatesAndSaysWhy) {
    struct Case {
        const char* what;
        QByteArray json;
        const char* reason;
    };
    // Each case pairs a bad template with a fragment that must appear in the error, so the message
    // is checked as well as the refusal. "control 0" and "control 2" show that positions are
    // counted from zero across all controls, labels included. A duplicate ID is reported at its
    // second use, and the label without an id between the two uses does not clash.
    const Case cases[] = {
        {"not JSON", "{\"size\": [1, 1],", "not JSON"},
        {"an array", "[1, 2]", "not a JSON object"},
        {"no size", R"({"font": {"family": "F", "points": 1, "weight": 1}, "controls": []})",
         "\"size\""},
        {"size of one number",
         R"({"size": [1], "font": {"family": "F", "points": 1, "weight": 1}, "controls": []})",
         "\"size\""},
        {"no font", R"({"size": [1, 1], "controls": []})", "\"font\""},
        {"weight out of range",
         R"({"size": [1, 1], "font": {"family": "F", "points": 11, "weight": 0}, "controls": []})",
         "\"font\""},
        {"controls not a list",
         R"({"size": [1, 1], "font": {"family": "F", "points": 11, "weight": 300}})",
         "\"controls\""},
        {"unknown kind", WithControls(R"({"kind": "slider", "rect": [0, 0, 1, 1]})"),
         "control 0: unknown \"kind\""},
        {"rect of three", WithControls(R"({"kind": "edit", "rect": [0, 0, 1]})"), "\"rect\""},
        {"negative position", WithControls(R"({"kind": "edit", "rect": [-1, 0, 1, 1]})"),
         "\"rect\""},
        {"fractional size", WithControls(R"({"kind": "edit", "rect": [0, 0, 1.5, 1]})"),
         "\"rect\""},
        {"id as text", WithControls(R"({"id": "1003", "kind": "edit", "rect": [0, 0, 1, 1]})"),
         "\"id\""},
        {"items not strings",
         WithControls(R"({"kind": "combo", "items": [1, 2], "rect": [0, 0, 1, 1]})"), "\"items\""},
        {"picture without image", WithControls(R"({"kind": "picture", "rect": [0, 0, 1, 1]})"),
         "image name"},
        {"a name beside a caption",
         WithControls(
             R"({"kind": "check", "text": "CRC", "name": "CRC box", "rect": [0, 0, 1, 1]})"),
         "a check is announced by its caption"},
        {"an ID twice", WithControls(R"({"id": 1003, "kind": "edit", "rect": [0, 0, 1, 1]},
                         {"kind": "label", "rect": [0, 0, 1, 1]},
                         {"id": 1003, "kind": "button", "rect": [0, 0, 1, 1]})"),
         "control 2: ID 1003 appears twice"},
    };
    // Each case gets a fresh error string, so a message left by an earlier case cannot satisfy the
    // contains check.
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(ParseDialogSpec(c.json, &error)) << c.what;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason)))
            << c.what << ": said \"" << error.toStdString() << "\"";
    }
}

TEST(LoadDialogSpecDeathTest, StopsWithTheTemplateNameWhenOneIsMissing) {
    // The threadsafe style runs the death test in a freshly started process instead of a plain
    // fork, which matters once Qt has started threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected pattern is the resource path the loader looked for, so a missing template must
    // stop the program and name that path.
    EXPECT_DEATH(LoadDialogSpec("no-such-window"), ":/dialogs/no-such-window.json");
}

// ---- dialog units --------------------------------------------------------

TEST(MulDiv, RoundsHalvesAwayFromZero) {
    struct Case {
        int a, b, c, expected;
    };
    // The expected value is a*b/c rounded to the nearest integer, with halves going away from
    // zero: 2*7/4 = 3.5 gives 4, and -1*6/4 = -1.5 gives -2. In the last case 2^20 * 2^12 = 2^32
    // does not fit in an int, so MulDiv must form the product in a wider type before dividing by
    // 2^10 to reach 2^22.
    const Case cases[] = {
        {175, 7, 4, 306},                                         // 306.25
        {121, 18, 8, 272},                                        // 272.25
        {3, 7, 4, 5},                                             // 5.25
        {2, 7, 4, 4},                                             // 3.5 rounds up
        {1, 6, 4, 2},                                             // 1.5 rounds up
        {-1, 6, 4, -2},                                           // -1.5 rounds away from zero
        {5, 3, -2, -8},                                           // -7.5
        {0, 7, 4, 0},      {1 << 20, 1 << 12, 1 << 10, 1 << 22},  // the product exceeds an int
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
    }
}

TEST(DialogUnits, ConvertEachEdgeFromTheBaseUnits) {
    // A base width of 7 and a base height of 18 pixels; for example, 113 * 7 / 4 = 197.75 rounds
    // to 198.
    const DialogUnits units(7, 18);
    // x and width in quarters of the base width, y and height in eighths of
    // the base height, each rounded on its own.
    EXPECT_EQ(units.ToPixels(QRect(113, 23, 175, 121)), QRect(198, 52, 306, 272));
    // x 1*7/4 = 1.75 gives 2, y 1*18/8 = 2.25 gives 2, width 2*7/4 = 3.5 gives 4, height 3*18/8 =
    // 6.75 gives 7; the width is not derived from the rounded x.
    EXPECT_EQ(units.ToPixels(QRect(1, 1, 2, 3)), QRect(2, 2, 4, 7));
    // 345*7/4 = 603.75 gives 604, and 235*18/8 = 528.75 gives 529.
    EXPECT_EQ(units.ToPixels(QSize(345, 235)), QSize(604, 529));
}

TEST(DialogUnits, AverageTheLatinLettersOfTheFont) {
    // The font comes from the type-a-page template, so the units are the ones BuildDialog would
    // use for that page.
    QFont font = DialogFont(LoadDialogSpec("type-a-page"));
    const DialogUnits units(font);
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing the advance of all 52 letters by 26 gives twice the average letter width, and (n +
    // 1) / 2 halves it with rounding up: an advance of 546 gives 21, then 11.
    EXPECT_EQ(units.BaseX(), (letters / 26 + 1) / 2);
    // The base height is the font's full line height, not a letter average.
    EXPECT_EQ(units.BaseY(), metrics.height());
    // A larger font makes larger dialogs.
    font.setPointSize(22);
    const DialogUnits larger(font);
    EXPECT_GT(larger.BaseX(), units.BaseX());
    EXPECT_GT(larger.BaseY(), units.BaseY());
}

TEST(DialogFont, TakesTheTemplateFontOrAMetricCompatibleOne) {
    DialogSpec spec;
    spec.fontPoints = 11;
    spec.fontWeight = 300;
    // The installed families decide which fallback is expected and which name the second half of
    // the test uses.
    const QStringList families = QFontDatabase::families();

    // A name no machine has forces the fallback path; the point size and the weight must survive
    // it, and weight 300 must arrive as QFont::Light.
    spec.fontFamily = QStringLiteral("No Such Family Anywhere");
    QFont font = DialogFont(spec);
    EXPECT_EQ(font.pointSize(), 11);
    EXPECT_EQ(font.weight(), QFont::Light);
    // Carlito is required only where it is installed; elsewhere the test asks only that the
    // unknown name was replaced.
    if (families.contains(QStringLiteral("Carlito"))) {
        EXPECT_EQ(font.family(), QStringLiteral("Carlito"));
    } else {
        EXPECT_NE(font.family(), spec.fontFamily);
    }

    // An installed family is used as it is, whatever its case.
    ASSERT_FALSE(families.isEmpty());
    // Upper-casing an installed family checks that matching ignores case; QFontInfo reports the
    // family that was actually resolved, so both sides are lower-cased before comparing.
    spec.fontFamily = families.front().toUpper();
    font = DialogFont(spec);
    EXPECT_EQ(QFontInfo(font).family().toLower(), families.front().toLower());
}

// ---- building ------------------------------------------------------------

ControlSpec Control(int id, const char* kind, const char* text, QRect dlu,
                    QStringList styles = {}) {
    // Sets only the fields these tests need; name and items keep their ControlSpec defaults.
    ControlSpec control;
    control.id = id;
    control.kind = QString::fromLatin1(kind);
    control.text = QString::fromLatin1(text);
    control.dlu = dlu;
    control.styles = std::move(styles);
    return control;
}

// Wraps hand-written controls in a 200 by 100 dialog-unit template; the point size and weight keep
// their DialogSpec defaults.
DialogSpec Spec(std::vector<ControlSpec> controls) {
    DialogSpec spec;
    spec.fontFamily = QStringLiteral("Calibri Light");
    spec.dlu = QSize(200, 100);
    spec.controls = std::move(controls);
    return spec;
}

TEST(BuildDialog, SizesTheRootAndPlacesControlsInDialogUnits) {
    QWidget root;
    const DialogSpec spec = LoadDialogSpec("type-a-page");
    const BuiltDialog built = BuildDialog(spec, &root);
    const DialogUnits units(DialogFont(spec));
    // The root takes exactly the template's size in pixels and is fixed there, since its minimum
    // and maximum sizes are equal.
    EXPECT_EQ(root.size(), units.ToPixels(spec.dlu));
    EXPECT_EQ(root.minimumSize(), root.maximumSize());
    EXPECT_EQ(root.font().family(), DialogFont(spec).family());
    // Control finds a built widget by its template id; its geometry is the template rect passed
    // through the same DialogUnits.
    EXPECT_EQ(built.Control(1028)->geometry(), units.ToPixels(QRect(281, 209, 50, 12)));
    EXPECT_EQ(built.Control(1021)->geometry(), units.ToPixels(QRect(72, 96, 40, 12)));
    // All holds one widget per template control, labels and group boxes included.
    EXPECT_EQ(built.All().size(), spec.controls.size());
}

TEST(BuildDialog, PicturesTakeTheirImagesPixelSize) {
    struct Case {
        const char* dialog;
        const char* picture;
        QSize image;
        bool framed;
    };
    // A picture widget takes the pixmap's device-independent size. A framed one adds frameWidth on
    // every side, so a 300 by 267 image with a frameWidth of 1 would sit in a 302 by 269 label.
    const Case cases[] = {
        {"type-a-page", "picture_type-a-banner", {626, 30}, false},
        {"type-a-page", "ctl_1014", {300, 267}, true},
        {"type-b-page", "picture_type-b-banner", {627, 30}, false},
        {"type-b-page", "ctl_1014", {301, 266}, true},
        {"iso15693-page", "picture_iso15693-banner", {819, 30}, false},
        {"mifare-classic-page", "picture_mifare-classic-banner", {819, 30}, false},
        {"advanced-page", "picture_advanced-banner", {819, 30}, false},
    };
    for (const Case& c : cases) {
        QWidget root;
        BuildDialog(LoadDialogSpec(c.dialog), &root);
        // Pictures with an id are found as "ctl_<id>", the others as "picture_" plus their image
        // name.
        auto* picture = root.findChild<QLabel*>(QString::fromLatin1(c.picture));
        ASSERT_NE(picture, nullptr) << c.picture;
        EXPECT_EQ(picture->pixmap().deviceIndependentSize().toSize(), c.image) << c.picture;
        const int frame = c.framed ? 2 * picture->frameWidth() : 0;
        EXPECT_EQ(picture->size(), c.image + QSize(frame, frame)) << c.picture;
        // Ties the framed flag to the style, so a framed picture must end up with a frame of
        // non-zero width and a banner with none.
        EXPECT_EQ(c.framed, frame > 0) << c.picture;
    }
}

TEST(BuildDialog, GroupBoxesAreSiblingsBehindTheControlsTheySurround) {
    QWidget root;
    const BuiltDialog built = BuildDialog(LoadDialogSpec("type-a-page"), &root);
    struct Case {
        const char* group;
        std::vector<int> inside;  // built before the group ("Type 2 Tag") or after it
    };
    const Case cases[] = {{"group_Type 2 Tag", {1010, 1026, 1003, 1004}},
                          {"group_Data Exchange", {1027, 1005, 1028}}};
    for (const Case& c : cases) {
        auto* group = root.findChild<QGroupBox*>(QString::fromLatin1(c.group));
        ASSERT_NE(group, nullptr) << c.group;
        EXPECT_EQ(group->parentWidget(), &root);
        // The group box owns no widgets, so the controls it surrounds stay direct children of
        // root.
        EXPECT_TRUE(group->findChildren<QWidget*>().isEmpty());
        for (const int id : c.inside) {
            QWidget* control = built.Control(id);
            // childAt at the control's centre must return the control rather than the group, which
            // holds only if the group is stacked below every control inside it, whether that
            // control was built before or after it.
            ASSERT_TRUE(group->geometry().contains(control->geometry())) << id;
            EXPECT_EQ(root.childAt(control->geometry().center()), control)
                << c.group << " covers " << id;
        }
    }
}

TEST(BuildDialog, RadioButtonsGroupFromOneWsGroupToTheNext) {
    QWidget root;
    // Radios 1 and 2 start a group at WS_GROUP. The edit between them and radio 4 has no WS_GROUP,
    // so radio 4 still joins that group. The label's WS_GROUP closes it, radios 5 and 6 form the
    // second group, and radio 7's WS_GROUP starts a third.
    const BuiltDialog built = BuildDialog(
        Spec({Control(1, "radio", "a", {0, 0, 40, 10}, {"WS_GROUP"}),
              Control(2, "radio", "b", {0, 10, 40, 10}),
              Control(3, "edit", "", {0, 20, 40, 10}, {"WS_TABSTOP"}),  // not a group start
              Control(4, "radio", "c", {0, 30, 40, 10}),
              Control(-1, "label", "next", {0, 40, 40, 8}, {"WS_GROUP"}),
              Control(5, "radio", "d", {0, 50, 40, 10}), Control(6, "radio", "e", {0, 60, 40, 10}),
              Control(7, "radio", "f", {0, 70, 40, 10}, {"WS_GROUP"})}),
        &root);
    QButtonGroup* first = built.RadioGroup(1);
    QButtonGroup* second = built.RadioGroup(5);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(built.RadioGroup(2), first);
    EXPECT_EQ(built.RadioGroup(4), first);
    EXPECT_EQ(built.RadioGroup(6), second);
    EXPECT_NE(built.RadioGroup(7), second);
    // A control that is not a radio button belongs to no button group.
    EXPECT_EQ(built.RadioGroup(3), nullptr);
    // Ids are positions in the group; none is checked at first.
    EXPECT_EQ(first->id(built.Get<QRadioButton>(4)), 2);
    EXPECT_EQ(first->checkedId(), -1);

    built.Get<QRadioButton>(1)->click();
    built.Get<QRadioButton>(6)->click();
    // Each click checks one button in its own group only: id 0 in the first group and id 1 in the
    // second.
    EXPECT_EQ(first->checkedId(), 0);
    EXPECT_EQ(second->checkedId(), 1);
    built.Get<QRadioButton>(4)->click();
    // Checking radio 4 clears radio 1 because both sit in the same exclusive group.
    EXPECT_FALSE(built.Get<QRadioButton>(1)->isChecked());
    EXPECT_TRUE(built.Get<QRadioButton>(6)->isChecked()) << "other groups are not touched";
    EXPECT_EQ(first->checkedId(), 2);
}

TEST(BuildDialog, KeyChoiceOfTheMifarePageIsOneGroup) {
    QWidget root;
    const BuiltDialog built = BuildDialog(LoadDialogSpec("mifare-classic-page"), &root);
    QButtonGroup* keys = built.RadioGroup(1032);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->buttons().size(), 2);
    EXPECT_EQ(built.RadioGroup(1033), keys);
    // The two key radios are ids 0 and 1 of one group, in template order.
    EXPECT_EQ(keys->id(built.Get<QRadioButton>(1033)), 1);
}

TEST(BuildDialog, SortedComboBoxesStaySortedHoweverEntriesAreAdded) {
    QWidget root;
    const BuiltDialog built = BuildDialog(LoadDialogSpec("advanced-page"), &root);
    auto* addresses = built.Get<QComboBox>(1006);
    ASSERT_NE(addresses, nullptr);
    // kSortedProperty marks the combos built with CBS_SORT, the only ones that reorder their
    // entries.
    EXPECT_TRUE(addresses->property(kSortedProperty).toBool());
    // Entries are added out of order and in mixed case, so the sort is exercised both by addItem
    // and, below, by insertItem.
    for (const char* text : {"3A", "00", "1F", "3b", "01"}) {
        addresses->addItem(QString::fromLatin1(text));
    }
    addresses->setCurrentIndex(addresses->findText(QStringLiteral("1F")));
    // Asking for index 0 still places "39" in sorted order, after "1F".
    addresses->insertItem(0, QStringLiteral("39"));  // asks for the top, goes in order
    addresses->addItem(QStringLiteral("0a"));
    QStringList order;
    for (int i = 0; i < addresses->count(); ++i) {
        order << addresses->itemText(i);
    }
    // Mixed-case entries such as "3A", "3b" and "0a" end up in one ascending order, whichever call
    // added them.
    EXPECT_EQ(order, (QStringList{"00", "01", "0a", "1F", "39", "3A", "3b"}));
    // The current entry moves as entries are inserted before it, and "1F" must stay selected at
    // its new index.
    EXPECT_EQ(addresses->currentText(), QStringLiteral("1F")) << "the selection follows its entry";

    // Three entries already come from the template, so an appended entry stays at index 3 with no
    // reordering.
    auto* powerMode = built.Get<QComboBox>(1035);  // unsorted: kept in the order added
    EXPECT_FALSE(powerMode->property(kSortedProperty).toBool());
    powerMode->addItem(QStringLiteral("Alpha"));
    EXPECT_EQ(powerMode->itemText(3), QStringLiteral("Alpha"));
}

TEST(BuildDialog, DropDownListsStartWithNothingSelected) {
    QWidget root;
    const BuiltDialog built = BuildDialog(LoadDialogSpec("iso15693-page"), &root);
    for (const int id : {1027, 1028}) {
        // A non-editable QComboBox selects its first entry when entries are added; index -1 means
        // the builder cleared that selection.
        EXPECT_EQ(built.Get<QComboBox>(id)->currentIndex(), -1) << id;
    }
}

TEST(BuildDialog, TabGoesThroughTheTabStopsInTemplateOrder) {
    QWidget root;
    const DialogSpec spec = LoadDialogSpec("mifare-classic-page");
    const BuiltDialog built = BuildDialog(spec, &root);
    // The window is shown and made active so that setFocus takes effect and focusWidget reports
    // where each Tab lands.
    root.show();
    QApplication::setActiveWindow(&root);
    // The expected order is the template order of the WS_TABSTOP controls.
    std::vector<int> expected;
    for (const ControlSpec& control : spec.controls) {
        if (control.Has("WS_TABSTOP")) {
            expected.push_back(control.id);
        }
    }
    ASSERT_FALSE(expected.empty());
    built.Control(expected.front())->setFocus();
    std::vector<int> seen;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        // The id is read back from the "ctl_" object name by dropping its four-character prefix.
        seen.push_back(focused->objectName().mid(4).toInt());
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focused, &tab);
    }
    EXPECT_EQ(seen, expected) << "the radio buttons are not tab stops";
    // Radio 1032 takes focus only when clicked, so Tab passes it; labels take no focus at all.
    EXPECT_EQ(built.Control(1032)->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(root.findChild<QLabel*>(QStringLiteral("label_Data"))->focusPolicy(), Qt::NoFocus);
}

TEST(BuildDialog, PushButtonsNeverTakeEnter) {
    QWidget root;
    const BuiltDialog built = BuildDialog(LoadDialogSpec("main-window"), &root);
    for (const int id : {1004, 1005}) {
        auto* button = built.Get<QPushButton>(id);
        // With neither autoDefault nor default set, pressing Enter in a field presses no button.
        EXPECT_FALSE(button->autoDefault()) << id;
        EXPECT_FALSE(button->isDefault()) << id;
    }
}

TEST(BuildDialog, TheFactoryMakesTheControlsItTakesAndTheRestAreBuilt) {
    QWidget root;
    const DialogSpec spec = LoadDialogSpec("main-window");
    QLabel* madeTab = nullptr;
    std::vector<int> asked;
    const BuiltDialog built =
        BuildDialog(spec, &root, [&](const ControlSpec& control, QWidget* parent) {
            asked.push_back(control.id);
            if (control.id == 1001) {
                madeTab = new QLabel(QStringLiteral("tabs"), parent);
                return static_cast<QWidget*>(madeTab);
            }
            return static_cast<QWidget*>(nullptr);
        });
    EXPECT_EQ(asked.size(), spec.controls.size()) << "asked once per control, in order";
    ASSERT_NE(madeTab, nullptr);
    EXPECT_EQ(built.Control(1001), madeTab);
    // A factory-made widget still gets the builder's object name, accessible name and pixel
    // geometry.
    EXPECT_EQ(madeTab->objectName(), QStringLiteral("ctl_1001"));
    EXPECT_EQ(madeTab->accessibleName(), QStringLiteral("Protocols"));
    EXPECT_EQ(madeTab->geometry(), DialogUnits(DialogFont(spec)).ToPixels(QRect(4, 2, 350, 244)));
    // Controls the factory declined are still built as usual.
    EXPECT_NE(built.Get<QComboBox>(1010), nullptr);
    EXPECT_EQ(root.windowTitle(), QStringLiteral("Orvanel NFC Reader (Ver 1.0.0.2)"));
}

TEST(BuildDialog, ControlsAreAnnouncedByTheirCaptionOrTheirName) {
    struct Case {
        const char* dialog;
        int id;
        const char* name;
    };
    const Case cases[] = {
        {"main-window", 1010, "COM port"},
        {"main-window", 1040, "Console"},
        {"type-a-page", 1021, "Sel 1 field"},
        {"type-a-page", 1005, "Transmit field"},
        {"type-b-page", 1024, "Attrib field"},
        {"iso15693-page", 1028, "Inventory list"},
        {"mifare-classic-page", 1030, "Key-A field"},
        {"advanced-page", 1006, "Register address"},
        {"advanced-page", 1063, "NFC-B sector 1 13H"},
        {"type-a-page", 1009, "REQA"},
        {"type-a-page", 1027, "CRC Enable"},
        {"mifare-classic-page", 1033, "Key-B:"},
    };
    for (const Case& c : cases) {
        QWidget root;
        const BuiltDialog built = BuildDialog(LoadDialogSpec(c.dialog), &root);
        // Announced reads the accessible name: buttons, check boxes and radios give their caption,
        // and the other controls give the template's "name".
        EXPECT_EQ(Announced(built.Control(c.id)), QString::fromLatin1(c.name))
            << c.dialog << "/" << c.id;
    }
}

// A name set on a button would stay while the caption changes: only the
// controls that show no caption of their own get one.
TEST(BuildDialog, OnlyControlsWithoutACaptionGetAnExplicitName) {
    for (const char* name : {"main-window", "type-a-page", "type-b-page", "iso15693-page",
                             "mifare-classic-page", "advanced-page"}) {
        QWidget root;
        const DialogSpec spec = LoadDialogSpec(name);
        const BuiltDialog built = BuildDialog(spec, &root);
        // Pairing All()[i] with spec.controls[i] below relies on All being in template order and
        // the same length.
        ASSERT_EQ(built.All().size(), spec.controls.size());
        for (std::size_t i = 0; i < spec.controls.size(); ++i) {
            const ControlSpec& control = spec.controls[i];
            QWidget* widget = built.All()[i];
            SCOPED_TRACE(testing::Message() << name << ": " << control.kind.toStdString() << " "
                                            << widget->objectName().toStdString());
            // Push buttons, check boxes, radios, labels and group boxes show their own text, so
            // their accessibleName stays empty and the text is what gets announced. Every other
            // control must carry a template name and have it set as its accessibleName.
            const bool captioned = qobject_cast<QAbstractButton*>(widget) != nullptr ||
                                   (control.kind == QLatin1String("label")) ||
                                   qobject_cast<QGroupBox*>(widget) != nullptr;
            if (captioned) {
                EXPECT_TRUE(widget->accessibleName().isEmpty());
                EXPECT_EQ(Announced(widget), control.text);
            } else {
                EXPECT_FALSE(control.name.isEmpty());
                EXPECT_EQ(widget->accessibleName(), control.name);
                EXPECT_EQ(Announced(widget), control.name);
            }
        }
    }
}

TEST(BuildDialog, ButtonsAnnounceTheCaptionTheyShowNow) {
    QWidget root;
    const BuiltDialog built = BuildDialog(LoadDialogSpec("advanced-page"), &root);
    struct Case {
        int id;
        const char* first;
        const char* then;
    };
    // Scan and Engineer Test show "Stop" while they run; a check box's
    // caption follows the same rule.
    const Case cases[] = {
        {1011, "Scan", "Stop"}, {1004, "Engineer Test", "Stop"}, {1041, "NFC-A", "NFC-A off"}};
    for (const Case& c : cases) {
        auto* button = built.Get<QAbstractButton>(c.id);
        ASSERT_NE(button, nullptr) << c.id;
        EXPECT_EQ(Announced(button), QString::fromLatin1(c.first));
        // With no accessibleName set, a caption change is announced at once, and so is the change
        // back.
        button->setText(QString::fromLatin1(c.then));
        EXPECT_EQ(Announced(button), QString::fromLatin1(c.then)) << c.first;
        button->setText(QString::fromLatin1(c.first));
        EXPECT_EQ(Announced(button), QString::fromLatin1(c.first));
    }
}

// ---- the page base -------------------------------------------------------

class NullHost : public IReaderHost {
public:
    // NullHost answers every host request as idle, unconnected and failing, so a page can be built
    // and driven with nothing behind it.
    bool SendCommand(std::string_view, bool) override { return false; }
    ExchangeResult Exchange(std::string_view, int, bool) override { return {}; }
    bool Connected() const override { return false; }
    bool ScanRunning() const override { return false; }
    void SetScanRunning(bool) override {}
    bool Waiting() const override { return false; }
    bool Closing() const override { return false; }
    void AddConsoleLine(const std::string&) override {}
    void BlockingPause(int) override {}
    void MessageBox(const std::string&, const std::string&, bool) override {}
};

TEST(Page, IsItsTemplateAtItsFixedSize) {
    NullHost host;
    for (const char* id :
         {"type-a-page", "type-b-page", "iso15693-page", "mifare-classic-page", "advanced-page"}) {
        const DialogSpec spec = LoadDialogSpec(id);
        // ProtocolPage builds from the template named by id, the same one loaded above for
        // comparison.
        ProtocolPage page(id, host);
        EXPECT_EQ(page.size(), DialogUnits(DialogFont(spec)).ToPixels(spec.dlu)) << id;
        EXPECT_EQ(page.minimumSize(), page.maximumSize()) << id;
        for (const ControlSpec& control : spec.controls) {
            // Controls with id -1 have no id to look up and are skipped.
            if (control.id >= 0) {
                ASSERT_NE(page.Control(control.id), nullptr) << id << "/" << control.id;
                // Every control sits directly on the page, with no container between them.
                EXPECT_EQ(page.Control(control.id)->parentWidget(), &page);
            }
        }
    }
}

TEST(Page, DisablesEveryButtonAndNothingElseWhileCommandsAreOff) {
    NullHost host;
    ProtocolPage page("type-a-page", host);
    const auto buttons = page.findChildren<QPushButton*>();
    const DialogSpec spec = LoadDialogSpec("type-a-page");
    // Checks that every QPushButton on the page comes from a "button" entry in the template, so
    // the loops below cover exactly those.
    ASSERT_EQ(buttons.size(),
              std::count_if(spec.controls.begin(), spec.controls.end(),
                            [](const ControlSpec& c) { return c.kind == "button"; }));
    page.SetCommandsEnabled(false);
    for (QPushButton* button : buttons) {
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }
    // SetCommandsEnabled touches push buttons only; edits and check boxes stay usable.
    EXPECT_TRUE(page.Get<QLineEdit>(1005)->isEnabled()) << "edits stay editable";
    EXPECT_TRUE(page.Get<QCheckBox>(1027)->isEnabled());
    page.SetCommandsEnabled(true);
    for (QPushButton* button : buttons) {
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    }
}

// ---- what the templates look like ----------------------------------------

// The room a control gives its caption, beside an indicator or inside a
// button's frame, in the current style.
int CaptionRoom(QWidget* widget) {
    // Check boxes and radios lose their indicator width and the spacing after it. Push buttons
    // lose one button margin. Labels and group boxes keep their full width.
    QStyle* style = widget->style();
    if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)) {
        const bool check = qobject_cast<QCheckBox*>(widget) != nullptr;
        return widget->width() -
               style->pixelMetric(
                   check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth, nullptr,
                   widget) -
               style->pixelMetric(
                   check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing,
                   nullptr, widget);
    }
    if (qobject_cast<QPushButton*>(widget)) {
        return widget->width() -
               2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, widget) / 2;
    }
    return widget->width();
}

QString CaptionOf(QWidget* widget) {
    // QAbstractButton covers push buttons, check boxes and radios; any other widget returns an
    // empty caption, and the test skips it.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text();
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        return group->title();
    }
    return {};
}

// Renders every template as a PNG (screens/<name>.png in the build folder) and
// checks that no caption is wider than its control. Metrics are those of
// Calibri only with Calibri or its metric twin Carlito installed.
TEST(Rendering, NoCaptionIsClippedAndEveryTemplateRenders) {
    // The font resolved for the main-window template decides whether the measured widths mean
    // anything, so the test is skipped when the font fell back to some other family.
    const QString family = QFontInfo(DialogFont(LoadDialogSpec("main-window"))).family();
    if (!family.startsWith(QLatin1String("Calibri")) && family != QLatin1String("Carlito")) {
        GTEST_SKIP() << "the dialog font fell back to " << family.toStdString()
                     << "; install fonts-crosextra-carlito";
    }
    // ORV_SCREENS_DIR is fixed at build time; mkpath creates it with any missing parents, so
    // image.save below has a folder to write into.
    QDir().mkpath(QStringLiteral(ORV_SCREENS_DIR));
    for (const char* id : {"main-window", "type-a-page", "type-b-page", "iso15693-page",
                           "mifare-classic-page", "advanced-page"}) {
        QWidget root;
        const BuiltDialog built = BuildDialog(LoadDialogSpec(id), &root);
        for (QWidget* widget : built.All()) {
            const QString caption = CaptionOf(widget);
            if (caption.isEmpty()) {
                continue;
            }
            // The caption's width in the widget's own font, compared against the room the style
            // leaves for it.
            const int needed = widget->fontMetrics().horizontalAdvance(caption);
            EXPECT_LE(needed, CaptionRoom(widget))
                << id << ": \"" << caption.toStdString() << "\" needs " << needed << " px";
            // A slack of 2 pixels lets the text line be slightly taller than the control before
            // the test counts it as clipped.
            EXPECT_LE(widget->fontMetrics().height(), widget->height() + 2)
                << id << ": \"" << caption.toStdString() << "\" is taller than its control";
        }
        // grab renders at the screen's device pixel ratio, so the image is the root's size times
        // that ratio.
        const QImage image = root.grab().toImage();
        EXPECT_EQ(image.size(), root.size() * image.devicePixelRatio());
        EXPECT_TRUE(image.save(QStringLiteral(ORV_SCREENS_DIR "/%1.png").arg(id))) << id;
    }
}

}  // namespace
