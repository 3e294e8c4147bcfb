// Dialog templates are data (res/dialogs/<name>.json); this turns one into
// widgets, converting dialog units with the dialog font's metrics.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QButtonGroup>
#include <QByteArray>
#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

struct ControlSpec {
    int id = -1;         // -1: no ID (labels, group boxes, pictures)
    QString kind;        // "button", "edit", "label", "group", "picture", "combo",
                         // "check", "radio", "list", "tab"
    QString text;        // caption, or the picture's image name ("type-a-banner")
    QStringList items;   // combo box entries stored with the template
    QRect dlu;           // position and size in dialog units
    QStringList styles;  // e.g. "WS_TABSTOP", "CBS_SORT", "WS_GROUP", "SS_REALSIZEIMAGE"
    QString name;        // accessible name of a control without a caption ("Sel 1 field")

    bool Has(const char* style) const { return styles.contains(QLatin1String(style)); }
};

struct DialogSpec {
    QString caption;
    QString fontFamily;  // "Calibri Light"
    int fontPoints = 11;
    int fontWeight = 300;
    QSize dlu;  // size in dialog units
    QStringList styles;
    std::vector<ControlSpec> controls;  // in template (tab) order
};

// Parses one template. On a malformed one returns nothing and says why in
// `error` (which field of which control).
std::optional<DialogSpec> ParseDialogSpec(const QByteArray& json, QString* error);

// Loads :/dialogs/<name>.json ("main-window", "type-a-page"). Aborts with a
// clear message on a missing or broken template (templates are compiled in,
// so that is a build fault).
DialogSpec LoadDialogSpec(const QString& name);

// "Calibri Light" 11 pt, else the metric-compatible "Carlito", else sans.
QFont DialogFont(const DialogSpec& spec);

// Windows' MulDiv: a * b / c rounded to the nearest integer, halves away
// from zero.
int MulDiv(int a, int b, int c);

// Dialog units to pixels from the font's average character width and height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}
    QRect ToPixels(const QRect& dlu) const;
    QSize ToPixels(const QSize& dlu) const;
    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }

private:
    int baseX_;
    int baseY_;
};

// Set on combo boxes built with CBS_SORT: whatever adds an entry (addItem,
// insertItem), the list stays sorted, case-insensitively, as a sorted
// Windows combo box keeps it. The selected entry stays selected.
inline constexpr char kSortedProperty[] = "orvSorted";

class BuiltDialog {
public:
    QWidget* Control(int id) const;
    template <class T>
    T* Get(int id) const {
        return qobject_cast<T*>(Control(id));
    }
    const std::vector<QWidget*>& All() const { return all_; }  // template order

    // The radio group (WS_GROUP to the next WS_GROUP) holding radio button
    // `id`; each button's group id is its position in the group, so
    // checkedId() is the template's group index (-1 when none is checked).
    // The group is exclusive: to clear every button, turn that off for the
    // moment (setExclusive(false)); the buttons' autoExclusive has no say.
    QButtonGroup* RadioGroup(int id) const;

private:
    friend BuiltDialog BuildDialog(const DialogSpec&, QWidget*,
                                   const std::function<QWidget*(const ControlSpec&, QWidget*)>&);
    std::map<int, QWidget*> byId_;
    std::vector<QWidget*> all_;
    std::vector<QButtonGroup*> radioGroups_;
};

// Creates the template's controls as children of `root`, sets root's font
// and fixed size. `factory` may create a control itself (the tab control,
// the console) by returning non-null. Every control gets an objectName from
// its ID, or its kind and caption. Buttons, check boxes, radio buttons,
// labels and group boxes get no accessible name of their own: they are
// announced by the caption they show, whatever a page changes it to. The
// other controls (edits, combo boxes, lists, pictures, the tab control) are
// announced by the template's "name".
BuiltDialog BuildDialog(const DialogSpec& spec, QWidget* root,
                        const std::function<QWidget*(const ControlSpec&, QWidget*)>& factory = {});
