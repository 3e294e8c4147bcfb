/*
 * Turns a JSON dialog template into a fixed-size widget layout. ParseDialogSpec validates the
 * whole document first and fails with a message on the first bad field or repeated ID;
 * LoadDialogSpec reads a template from the resources and stops the program on any failure.
 * BuildDialog then picks the template's font, converts each rectangle from dialog units to pixels
 * through DialogUnits, creates the controls in template order, gathers radio buttons into groups
 * bounded by WS_GROUP, maps IDs to widgets and sets the tab order to template order. BuiltDialog
 * afterwards answers lookups by ID and by radio group.
 */
#include "DialogBuilder.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QtGlobal>

#include "Images.h"

namespace {

// The only values accepted for a control's "kind"; CreateControl maps each to a widget, with "tab"
// as a plain placeholder.
const QStringList kKinds = {"button", "edit",  "label", "group", "picture",
                            "combo",  "check", "radio", "list",  "tab"};

// Kinds whose widget shows a caption, which is what assistive technology
// reads as its name.
bool HasOwnCaption(const QString& kind) {
    // Validation rejects a "name" on these kinds, and BuildDialog sets an accessible name only on
    // the other kinds.
    return kind == QLatin1String("button") || kind == QLatin1String("check") ||
           kind == QLatin1String("radio") || kind == QLatin1String("label") ||
           kind == QLatin1String("group");
}

// Reads a whole, non-negative JSON number that fits an int.
bool ReadCount(const QJsonValue& value, int* out) {
    if (!value.isDouble()) {
        return false;
    }
    const double d = value.toDouble();
    // Rejects negatives, fractions and anything above INT_MAX, so the cast below cannot overflow:
    // 3.0 passes as 3, 2.5 fails.
    if (d < 0 || d > std::numeric_limits<int>::max() || std::floor(d) != d) {
        return false;
    }
    *out = static_cast<int>(d);
    return true;
}

bool ReadStrings(const QJsonValue& value, QStringList* out) {
    // An absent key leaves the list unchanged and counts as valid; a present one must be an array
    // holding strings only.
    if (value.isUndefined()) {
        return true;
    }
    if (!value.isArray()) {
        return false;
    }
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString()) {
            return false;
        }
        out->append(item.toString());
    }
    return true;
}

bool ReadText(const QJsonObject& object, const char* key, QString* out) {
    const QJsonValue value = object.value(QLatin1String(key));
    // A missing key keeps whatever the output already holds.
    if (value.isUndefined()) {
        return true;
    }
    if (!value.isString()) {
        return false;
    }
    *out = value.toString();
    return true;
}

// Reads a fixed-length array of whole numbers ("size", "rect").
bool ReadCounts(const QJsonValue& value, int* out, qsizetype count) {
    const QJsonArray array = value.toArray();
    // A missing key fails here, unlike with ReadText, and so does a "rect" of three numbers.
    if (!value.isArray() || array.size() != count) {
        return false;
    }
    for (qsizetype i = 0; i < count; ++i) {
        if (!ReadCount(array[i], &out[i])) {
            return false;
        }
    }
    return true;
}

std::optional<ControlSpec> ParseControl(const QJsonValue& value, QString* why) {
    if (!value.isObject()) {
        *why = QStringLiteral("not an object");
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    ControlSpec control;
    // An absent "id" keeps ControlSpec's default; only a present one must be a whole non-negative
    // number.
    if (object.contains(QLatin1String("id")) &&
        (!ReadCount(object.value(QLatin1String("id")), &control.id))) {
        *why = QStringLiteral("\"id\" is not a whole number");
        return std::nullopt;
    }
    // A missing "kind" leaves it empty, which is not in kKinds, so every control needs one.
    if (!ReadText(object, "kind", &control.kind) || !kKinds.contains(control.kind)) {
        *why = QStringLiteral("unknown \"kind\"");
        return std::nullopt;
    }
    int rect[4] = {};
    if (!ReadCounts(object.value(QLatin1String("rect")), rect, 4)) {
        *why = QStringLiteral("\"rect\" is not four whole numbers");
        return std::nullopt;
    }
    // The rectangle stays in dialog units here; Place converts it to pixels.
    control.dlu = QRect(rect[0], rect[1], rect[2], rect[3]);
    if (!ReadText(object, "text", &control.text) || !ReadText(object, "name", &control.name)) {
        *why = QStringLiteral("\"text\" or \"name\" is not a string");
        return std::nullopt;
    }
    if (!ReadStrings(object.value(QLatin1String("items")), &control.items) ||
        !ReadStrings(object.value(QLatin1String("styles")), &control.styles)) {
        *why = QStringLiteral("\"items\" or \"styles\" is not a list of strings");
        return std::nullopt;
    }
    // Only the presence of the image name is checked here; CreateControl stops the program if no
    // image by that name loads.
    if (control.kind == QLatin1String("picture") && control.text.isEmpty()) {
        *why = QStringLiteral("a picture needs its image name in \"text\"");
        return std::nullopt;
    }
    if (HasOwnCaption(control.kind) && !control.name.isEmpty()) {
        *why = QStringLiteral(
                   "a %1 is announced by its caption; \"name\" is for controls "
                   "without one")
                   .arg(control.kind);
        return std::nullopt;
    }
    return control;
}

// What a control is called where it has no ID: its kind and caption.
QString ObjectName(const ControlSpec& control) {
    // Example: ID 1021 gives "ctl_1021"; a control without an ID is named from its kind and
    // caption joined by an underscore.
    if (control.id >= 0) {
        return QStringLiteral("ctl_%1").arg(control.id);
    }
    return control.kind + QLatin1Char('_') + control.text;
}

// The explicit accessible name of a control without a caption of its own.
QString AccessibleName(const ControlSpec& control) {
    return control.name.isEmpty() ? ObjectName(control) : control.name;
}

// Re-sorts a combo box's entries whenever rows are added, on a case-folded
// key, so that inserting keeps the list in order. QStandardItemModel sorts
// stably and QComboBox follows its current entry through the move.
constexpr int kSortKeyRole = Qt::UserRole + 0x5a;

void KeepSorted(QComboBox* combo) {
    // The marker property is set before the model check, so it stands even where no sorting gets
    // connected.
    combo->setProperty(kSortedProperty, true);
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    if (model == nullptr) {
        return;
    }
    model->setSortRole(kSortKeyRole);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, combo,
                     [model](const QModelIndex& parent, int first, int last) {
                         // Rows inserted under a parent item are ignored; only top-level inserts
                         // re-sort.
                         if (parent.isValid()) {
                             return;
                         }
                         // Each new row gets its case-folded text as sort key, so "beta" and
                         // "Beta" compare equal and keep their insertion order under the stable
                         // sort; earlier rows keep the keys they were given.
                         for (int row = first; row <= last; ++row) {
                             QStandardItem* item = model->item(row);
                             item->setData(item->text().toCaseFolded(), kSortKeyRole);
                         }
                         model->sort(0);
                     });
}

QWidget* CreateControl(const ControlSpec& control, QWidget* root) {
    const QString& kind = control.kind;
    if (kind == QLatin1String("button")) {
        auto* button = new QPushButton(control.text, root);
        // No button is the default or auto-default, so Enter in an edit presses nothing unless
        // ClickOnEnter connects it to a button.
        button->setAutoDefault(false);
        button->setDefault(false);
        return button;
    }
    if (kind == QLatin1String("edit")) {
        auto* edit = new QLineEdit(root);
        edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return edit;
    }
    if (kind == QLatin1String("label")) {
        auto* label = new QLabel(control.text, root);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    if (kind == QLatin1String("group")) {
        return new QGroupBox(control.text, root);
    }
    if (kind == QLatin1String("picture")) {
        auto* picture = new QLabel(root);
        // The pixmap is requested at the root's device pixel ratio; Place later sizes the label
        // from the pixmap's device-independent size.
        const QPixmap pixmap = Bitmap(control.text, root->devicePixelRatioF());
        if (pixmap.isNull()) {
            qFatal("dialog template: no image %s", qPrintable(control.text));
        }
        // A raised panel with line width 2 adds 4 pixels to each dimension, which Place counts
        // through frameWidth.
        if (control.Has("WS_EX_DLGMODALFRAME")) {
            picture->setFrameStyle(QFrame::Panel | QFrame::Raised);
            picture->setLineWidth(2);
        }
        picture->setPixmap(pixmap);
        return picture;
    }
    if (kind == QLatin1String("combo")) {
        auto* combo = new QComboBox(root);
        if (control.Has("CBS_SORT")) {
            KeepSorted(combo);
        }
        // The items are added after KeepSorted is attached, so a sorted combo box orders them as
        // they arrive.
        combo->addItems(control.items);
        // A drop-down list starts with no selection, as the template has it.
        combo->setCurrentIndex(-1);
        return combo;
    }
    if (kind == QLatin1String("check")) {
        return new QCheckBox(control.text, root);
    }
    if (kind == QLatin1String("radio")) {
        return new QRadioButton(control.text, root);
    }
    if (kind == QLatin1String("list")) {
        return new QListView(root);
    }
    return new QWidget(root);  // "tab": the window puts its own tab control here
}

// Places a control: the template rectangle, except where the control's
// size is its content's (a picture takes its image's pixel size, a combo
// box's height is that of its selection field; the template height of a
// drop-down list includes the list).
void Place(QWidget* widget, const ControlSpec& control, const DialogUnits& units) {
    // Example: dialog x 10 with baseX_ 7 gives MulDiv(10, 7, 4) = 18 pixels, 17.5 rounded.
    QRect rect = units.ToPixels(control.dlu);
    if (control.kind == QLatin1String("picture")) {
        auto* picture = static_cast<QLabel*>(widget);
        const QPixmap pixmap = picture->pixmap();
        // frameWidth is 0 without the modal-frame style, so the label is then exactly the image's
        // size.
        const int frame = 2 * picture->frameWidth();
        rect.setSize(pixmap.deviceIndependentSize().toSize() + QSize(frame, frame));
    } else if (control.kind == QLatin1String("combo")) {
        rect.setHeight(widget->sizeHint().height());
    }
    widget->setGeometry(rect);
}

}  // namespace

std::optional<DialogSpec> ParseDialogSpec(const QByteArray& json, QString* error) {
    // Returning std::nullopt converts to an empty optional<DialogSpec>; error may be null when the
    // caller wants no message.
    const auto fail = [error](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // The offset is a byte position in the input, locating the syntax error.
    if (document.isNull()) {
        return fail(QStringLiteral("not JSON: %1 at offset %2")
                        .arg(parseError.errorString())
                        .arg(parseError.offset));
    }
    if (!document.isObject()) {
        return fail(QStringLiteral("not a JSON object"));
    }
    const QJsonObject root = document.object();
    DialogSpec spec;
    int size[2] = {};
    if (!ReadCounts(root.value(QLatin1String("size")), size, 2)) {
        return fail(QStringLiteral("\"size\" is not two whole numbers"));
    }
    spec.dlu = QSize(size[0], size[1]);
    if (!ReadText(root, "caption", &spec.caption) ||
        !ReadStrings(root.value(QLatin1String("styles")), &spec.styles)) {
        return fail(QStringLiteral("\"caption\" or \"styles\" has the wrong type"));
    }
    // A missing or non-object "font" becomes an empty object, which then fails the family test
    // below.
    const QJsonObject font = root.value(QLatin1String("font")).toObject();
    // Points must be above zero and the weight within 1 to 1000, the range QFont's weights span.
    if (!ReadText(font, "family", &spec.fontFamily) || spec.fontFamily.isEmpty() ||
        !ReadCount(font.value(QLatin1String("points")), &spec.fontPoints) || spec.fontPoints == 0 ||
        !ReadCount(font.value(QLatin1String("weight")), &spec.fontWeight) || spec.fontWeight < 1 ||
        spec.fontWeight > 1000) {
        return fail(QStringLiteral("\"font\" needs a family, points and a weight of 1 to 1000"));
    }
    const QJsonValue controls = root.value(QLatin1String("controls"));
    if (!controls.isArray()) {
        return fail(QStringLiteral("\"controls\" is not a list"));
    }
    std::set<int> ids;
    for (const QJsonValue& value : controls.toArray()) {
        // The control's position in the list, used in messages such as "control 3: unknown
        // "kind"".
        const qsizetype index = static_cast<qsizetype>(spec.controls.size());
        QString why;
        std::optional<ControlSpec> control = ParseControl(value, &why);
        if (!control) {
            return fail(QStringLiteral("control %1: %2").arg(index).arg(why));
        }
        // Controls without an ID may repeat; a second control with the same ID fails with "ID …
        // appears twice".
        if (control->id >= 0 && !ids.insert(control->id).second) {
            return fail(
                QStringLiteral("control %1: ID %2 appears twice").arg(index).arg(control->id));
        }
        spec.controls.push_back(std::move(*control));
    }
    return spec;
}

DialogSpec LoadDialogSpec(const QString& name) {
    // Templates come from the Qt resource system: "type-a-page" is read from
    // ":/dialogs/type-a-page.json".
    const QString path = QStringLiteral(":/dialogs/%1.json").arg(name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("dialog template %s: cannot open it (%s)", qPrintable(path),
               qPrintable(file.errorString()));
    }
    QString error;
    std::optional<DialogSpec> spec = ParseDialogSpec(file.readAll(), &error);
    if (!spec) {
        qFatal("dialog template %s: %s", qPrintable(path), qPrintable(error));
    }
    return std::move(*spec);
}

QFont DialogFont(const DialogSpec& spec) {
    // The installed families are read once and matched without regard to case.
    const QStringList families = QFontDatabase::families();
    const auto installed = [&families](const QString& family) {
        return families.contains(family, Qt::CaseInsensitive);
    };
    QFont font;
    // The template's family is used when installed, else Carlito, else a generic sans-serif whose
    // style hint lets the platform choose a face.
    if (installed(spec.fontFamily)) {
        font.setFamily(spec.fontFamily);
    } else if (installed(QStringLiteral("Carlito"))) {
        font.setFamily(QStringLiteral("Carlito"));
    } else {
        font.setFamily(QStringLiteral("Sans Serif"));
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPointSize(spec.fontPoints);
    font.setWeight(static_cast<QFont::Weight>(spec.fontWeight));
    return font;
}

int MulDiv(int a, int b, int c) {
    // The product is taken in 64 bits, so two large ints do not overflow before the division.
    const long long product = static_cast<long long>(a) * b;
    const long long divisor = c;
    // Rounds half away from zero: MulDiv(10, 7, 4) is 18 and MulDiv(-10, 7, 4) is -18.
    const bool negative = (product < 0) != (divisor < 0);
    const long long magnitude =
        (std::llabs(product) + std::llabs(divisor) / 2) / std::llabs(divisor);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

DialogUnits::DialogUnits(const QFont& font) {
    // The average width of the 52 Latin letters, as Windows measures a
    // dialog font, and the font's full height.
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Example: 52 letters measuring 364 pixels give 364 / 26 = 14, then (14 + 1) / 2 = 7, the
    // average width rounded half up.
    baseX_ = (letters / 26 + 1) / 2;
    // One vertical dialog unit is an eighth of this height.
    baseY_ = metrics.height();
}

QRect DialogUnits::ToPixels(const QRect& dlu) const {
    // Horizontal units are quarters of baseX_ and vertical ones eighths of baseY_, each rounded by
    // MulDiv.
    return QRect(MulDiv(dlu.x(), baseX_, 4), MulDiv(dlu.y(), baseY_, 8),
                 MulDiv(dlu.width(), baseX_, 4), MulDiv(dlu.height(), baseY_, 8));
}

QSize DialogUnits::ToPixels(const QSize& dlu) const {
    return QSize(MulDiv(dlu.width(), baseX_, 4), MulDiv(dlu.height(), baseY_, 8));
}

QWidget* BuiltDialog::Control(int id) const {
    // Null for an ID the template lacks; RequireControl turns that into a fatal stop.
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : found->second;
}

QButtonGroup* BuiltDialog::RadioGroup(int id) const {
    // An unknown ID gives a null control, which matches no button, so the result is then null.
    QWidget* control = Control(id);
    for (QButtonGroup* group : radioGroups_) {
        for (QAbstractButton* button : group->buttons()) {
            if (button == control) {
                return group;
            }
        }
    }
    return nullptr;
}

BuiltDialog BuildDialog(const DialogSpec& spec, QWidget* root,
                        const std::function<QWidget*(const ControlSpec&, QWidget*)>& factory) {
    // The root takes the template's font, so child widgets inherit the same metrics the unit
    // conversion uses.
    const QFont font = DialogFont(spec);
    root->setFont(font);
    const DialogUnits units(font);
    root->setFixedSize(units.ToPixels(spec.dlu));
    if (!spec.caption.isEmpty()) {
        root->setWindowTitle(spec.caption);
    }

    BuiltDialog built;
    QButtonGroup* radios = nullptr;  // the radio group of the current WS_GROUP run
    for (const ControlSpec& control : spec.controls) {
        // WS_GROUP ends the current run, so the next radio button opens a fresh group; radios
        // separated only by other controls stay in one group.
        if (control.Has("WS_GROUP")) {
            radios = nullptr;
        }
        // A factory may supply its own widget for a control; returning null makes the built-in one
        // be created and given focus settings from the template.
        QWidget* widget = factory ? factory(control, root) : nullptr;
        const bool ours = widget == nullptr;
        if (ours) {
            widget = CreateControl(control, root);
            // WS_TABSTOP gives focus by both Tab and click; other clickable kinds take click focus
            // only, and the rest take none.
            const bool tabStop = control.Has("WS_TABSTOP");
            if (tabStop) {
                widget->setFocusPolicy(Qt::StrongFocus);
            } else if (control.kind == QLatin1String("radio") ||
                       control.kind == QLatin1String("button") ||
                       control.kind == QLatin1String("check")) {
                // Out of the tab chain, but a click still focuses it.
                widget->setFocusPolicy(Qt::ClickFocus);
            } else {
                widget->setFocusPolicy(Qt::NoFocus);
            }
        }
        // Naming and placement apply to factory widgets too, but an accessible name a factory
        // already set is kept.
        widget->setObjectName(ObjectName(control));
        if (!HasOwnCaption(control.kind) && widget->accessibleName().isEmpty()) {
            widget->setAccessibleName(AccessibleName(control));
        }
        Place(widget, control, units);
        if (control.kind == QLatin1String("group")) {
            widget->lower();  // a frame behind the controls it surrounds
        }
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            if (radios == nullptr) {
                radios = new QButtonGroup(root);
                built.radioGroups_.push_back(radios);
            }
            // Each radio's ID is its position in its group, the first 0 and the third 2;
            // BindRadioGroup reads and writes these.
            radios->addButton(radio, static_cast<int>(radios->buttons().size()));
        }
        if (control.id >= 0) {
            // Controls without an ID are still placed and join the tab order, but cannot be looked
            // up.
            built.byId_[control.id] = widget;
        }
        built.all_.push_back(widget);
    }

    // Tab order is template order.
    QWidget* previous = nullptr;
    for (QWidget* widget : built.all_) {
        // Only widgets with Tab focus join the chain, so click-only and unfocusable controls are
        // skipped.
        if ((widget->focusPolicy() & Qt::TabFocus) == 0) {
            continue;
        }
        if (previous != nullptr) {
            QWidget::setTabOrder(previous, widget);
        }
        previous = widget;
    }
    return built;
}
