#pragma once
// The ribbon's rules without widgets: menu descriptions, the tool catalogue, pinning, the order
// of pinned tools and where a dragged pin lands, and the text that lists the shortcuts.

#include "model/ShortcutMap.h"
#include "ui/ribbon/RibbonHost.h"

#include <QColor>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace kol {

// One entry of a ribbon menu: an action (possibly greyed or checked), a submenu or a separator.
struct RibbonMenuItem {
    enum class Kind { action, submenu, separator };
    Kind kind = Kind::action;
    QString title;
    bool enabled = true;
    bool checked = false;
    std::function<void()> run;
    QList<RibbonMenuItem> items; // submenu

    static RibbonMenuItem action(const QString& title, std::function<void()> run, bool enabled = true, bool checked = false);
    static RibbonMenuItem submenu(const QString& title, QList<RibbonMenuItem> items);
    static RibbonMenuItem separator();
};

struct RibbonTool {
    QString id;
    QString menuTitle;
    QString barTitle;
    QString symbol;
    QColor tint;
    bool highlighted = false;
    std::optional<QString> group; // "Réseau" for the network commands
    std::function<void()> run;

    // The catalogue, afresh: the tunnels tool follows the number of running tunnels.
    static QList<RibbonTool> all(RibbonHost* host);
};

namespace RibbonTools {
// The command lines of the network tools, for zsh.
QString pingLine();
QString tracerouteLine();
QString dnsLine();
QString portsLine();
// A prompt between single quotes for zsh's read, each ' written '\''.
QString quoted(const QString& text);
} // namespace RibbonTools

namespace RibbonPins {
// Removes every copy of the id, or appends it when absent.
QStringList toggled(const QString& id, const QStringList& pins);
// The tools of the pins in pin order: unknown ids skipped, the first of duplicates kept.
QList<RibbonTool> visible(const QStringList& pins, const QList<RibbonTool>& tools);
} // namespace RibbonPins

namespace RibbonReorder {
// The element at `from` moved to `to` of the shortened list; unchanged for an index out of range
// or from == to.
template <typename T>
QList<T> moved(const QList<T>& list, qsizetype from, qsizetype to)
{
    if (from < 0 || from >= list.size() || to < 0 || to >= list.size() || from == to)
        return list;
    QList<T> out = list;
    T element = out.takeAt(from);
    out.insert(to, std::move(element));
    return out;
}
} // namespace RibbonReorder

// Where a pinned tool dragged sideways lands, counted in 70 pt slots.
namespace PinnedDrag {
constexpr double slot = 70;
constexpr double minimumDistance = 6;
// The slot under the dragged pin's centre, clamped to the strip.
int target(int index, int count, double translation);
// How far the pin at `at` stands aside while the pin at `index` is dragged by `translation`.
double offset(int at, int index, int count, double translation);
} // namespace PinnedDrag

namespace RibbonMenus {
// The "Outils" menu, afresh at each click: local terminal, the six sheets, "Réseau", and
// "Épingler dans la barre" with the current pins checked.
QList<RibbonMenuItem> tools(RibbonHost* host);
} // namespace RibbonMenus

namespace RibbonText {
// The lines "Ctrl+N  Nouvelle session"… of every action with a shortcut, then the two hints.
QString helpText(const ShortcutMap& map);
} // namespace RibbonText

} // namespace kol
