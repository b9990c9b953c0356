/*
 * Builds what the ribbon shows as plain data, with closures that call the host back.
 * RibbonTool::all makes the catalogue, which RibbonMenus::tools turns into menu entries and
 * RibbonPins::visible filters by pinned id. The closures hold the host through a QPointer, so one
 * that outlives the host does nothing. Titles, counts and checks are fixed when a list is built,
 * and a caller must build it again to see a change. The pin and drag functions keep no state and
 * work on their arguments alone.
 */
#include "ui/ribbon/RibbonModel.h"

#include "model/ShortcutAction.h"
#include "ui/brand/Brand.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <cmath>

namespace kol {

// Free functions have no tr() of their own; this one gives them the shared "Ribbon" translation
// context.
static QString tr(const char* text) { return QCoreApplication::translate("Ribbon", text); }

RibbonMenuItem RibbonMenuItem::action(const QString& title, std::function<void()> run, bool enabled, bool checked)
{
    RibbonMenuItem item;
    item.kind = Kind::action;
    item.title = title;
    item.run = std::move(run);
    item.enabled = enabled;
    item.checked = checked;
    return item;
}

RibbonMenuItem RibbonMenuItem::submenu(const QString& title, QList<RibbonMenuItem> items)
{
    RibbonMenuItem item;
    item.kind = Kind::submenu;
    item.title = title;
    item.items = std::move(items);
    return item;
}

RibbonMenuItem RibbonMenuItem::separator()
{
    RibbonMenuItem item;
    item.kind = Kind::separator;
    return item;
}

namespace RibbonTools {

// The shell allows no escape inside single quotes, so each apostrophe closes the string, adds an
// escaped quote and reopens it: l'hôte becomes 'l'\''hôte'. Translated prompts may well contain
// one.
QString quoted(const QString& text)
{
    QString inner = text;
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

// Waits for one key without echoing it, so the command line does not end as soon as its output is
// printed. Nothing stands before the "?", so zsh's read takes the whole text as prompt.
static QString done() { return QStringLiteral("read -sk ") + quoted(QLatin1Char('?') + tr("Terminé.")); }

QString pingLine()
{
    // In zsh's read, the part before "?" names the variable and the rest is the prompt. "&&" skips
    // the ping when the read fails, and the quotes around $h keep the answer one word. There is no
    // closing prompt here, unlike in the other lines.
    return QStringLiteral("read ") + quoted(QStringLiteral("h?") + tr("Hôte à pinguer : ")) + QStringLiteral(" && ping \"$h\"");
}

QString tracerouteLine()
{
    // The ";" before the closing prompt makes it appear even when the read or the command failed.
    return QStringLiteral("read ") + quoted(QStringLiteral("h?") + tr("Hôte : ")) + QStringLiteral(" && traceroute \"$h\"; ") + done();
}

QString dnsLine()
{
    return QStringLiteral("read ") + quoted(QStringLiteral("h?") + tr("Nom à résoudre : ")) + QStringLiteral(" && dig +short \"$h\"; ")
           + done();
}

// -n and -P skip the lookup of host and port names, so the list shows numbers and does not wait
// for DNS.
QString portsLine() { return QStringLiteral("lsof -nP -iTCP -sTCP:LISTEN; ") + done(); }

} // namespace RibbonTools

QList<RibbonTool> RibbonTool::all(RibbonHost* host)
{
    QPointer<RibbonHost> h(host);
    // A null host still gives a full catalogue, with no tunnel counted and actions that do
    // nothing.
    const int n = host ? host->runningTunnels() : 0;
    // Called with a sheet, this returns the closure that a tool keeps as its run.
    auto sheet = [h](RibbonSheet which) {
        return [h, which] {
            if (h)
                h->show(which);
        };
    };
    auto terminal = [h](const QString& title, const QString& line) {
        return [h, title, line] {
            if (h)
                h->runInTerminal(title, line);
        };
    };
    const QString network = tr("Réseau");
    const QString tunnels = n == 0 ? tr("Tunnels SSH…")
                                   : tr("Tunnels SSH… (%1 actif%2)").arg(n).arg(AppInfo::pluralS(n));
    // The order is a rule: RibbonMenus::tools reads entry 0 and entries 1 to 6 by position, so a
    // tool inserted among them shifts that menu. The ids are what the pin list holds; a renamed id
    // no longer matches its pin, and visible() drops it.
    return {
        {QStringLiteral("terminal"), tr("Terminal local"), tr("Terminal"), QStringLiteral("terminal.fill"), StandardColour::green(), false,
         std::nullopt,
         [h] {
             if (h)
                 h->openLocalTerminal();
         }},
        {QStringLiteral("tunnels"), tunnels, tr("Tunnels"), QStringLiteral("arrow.triangle.swap"), StandardColour::teal(), n > 0,
         std::nullopt, sheet(RibbonSheet::tunnels)},
        {QStringLiteral("passwords"), tr("Mots de passe…"), tr("Mots de passe"), QStringLiteral("lock.rectangle.stack.fill"),
         StandardColour::yellow(), false, std::nullopt, sheet(RibbonSheet::credentials)},
        {QStringLiteral("keys"), tr("Clés SSH…"), tr("Clés SSH"), QStringLiteral("key.fill"), StandardColour::orange(), false,
         std::nullopt, sheet(RibbonSheet::keys)},
        {QStringLiteral("scanner"), tr("Scanner réseau…"), tr("Scanner"), QStringLiteral("dot.radiowaves.left.and.right"),
         StandardColour::cyan(), false, std::nullopt, sheet(RibbonSheet::scanner)},
        {QStringLiteral("capture"), tr("Capture du réseau…"), tr("Capture"), QStringLiteral("waveform.path.ecg"), StandardColour::red(),
         false, std::nullopt, sheet(RibbonSheet::capture)},
        {QStringLiteral("wol"), tr("Réveiller une machine (Wake-on-LAN)…"), tr("Réveil"), QStringLiteral("power.circle.fill"),
         StandardColour::green(), false, std::nullopt, sheet(RibbonSheet::wakeOnLAN)},
        {QStringLiteral("ping"), tr("Ping…"), tr("Ping"), QStringLiteral("wave.3.right.circle.fill"), StandardColour::blue(), false,
         network, terminal(tr("Ping"), RibbonTools::pingLine())},
        {QStringLiteral("traceroute"), tr("Traceroute…"), tr("Traceroute"),
         QStringLiteral("point.topleft.down.to.point.bottomright.curvepath.fill"), StandardColour::indigo(), false, network,
         terminal(tr("Traceroute"), RibbonTools::tracerouteLine())},
        {QStringLiteral("dns"), tr("Résolution DNS…"), tr("DNS"), QStringLiteral("globe"), StandardColour::mint(), false, network,
         terminal(tr("DNS"), RibbonTools::dnsLine())},
        {QStringLiteral("ports"), tr("Ports à l'écoute"), tr("Ports"), QStringLiteral("list.bullet.rectangle.fill"),
         StandardColour::purple(), false, network, terminal(tr("Ports à l'écoute"), RibbonTools::portsLine())},
    };
}

namespace RibbonPins {

// With pins a, b, a, toggling a leaves b, and toggling c gives a, b, a, c.
QStringList toggled(const QString& id, const QStringList& pins)
{
    if (!pins.contains(id))
        return pins + QStringList{id};
    QStringList out = pins;
    out.removeAll(id);
    return out;
}

// For example, the pins dns, x, dns, ping give the tools dns and ping when no tool is called x.
QList<RibbonTool> visible(const QStringList& pins, const QList<RibbonTool>& tools)
{
    QList<RibbonTool> out;
    QSet<QString> met;
    for (const QString& id : pins) {
        if (met.contains(id))
            continue;
        met.insert(id);
        for (const RibbonTool& tool : tools) {
            if (tool.id == id) {
                out.append(tool);
                break;
            }
        }
    }
    return out;
}

} // namespace RibbonPins

namespace PinnedDrag {

int target(int index, int count, double translation)
{
    // The dragged pin's centre decides. From index 1 of 4, a drag of 30 gives (105 + 30) / 70 =
    // 1.9, so slot 1; a drag of 40 gives 2.07, so slot 2. The change comes at half a slot, 35.
    const int t = int(std::floor(((index + 0.5) * slot + translation) / slot));
    // The inner max keeps the upper bound from falling below 0 for an empty strip, which
    // std::clamp does not allow.
    return std::clamp(t, 0, std::max(count - 1, 0));
}

double offset(int at, int index, int count, double translation)
{
    const int t = target(index, count, translation);
    // The dragged pin follows the pointer but stays within the strip: index 1 of 4 moves between
    // -70 and 140. The index must lie in 0 to count - 1, or the bounds would cross.
    if (at == index)
        return std::clamp(translation, -index * slot, (count - 1 - index) * slot);
    // Pins between the old and the new place close the gap. Dragging 1 to 3 shifts 2 and 3 left by
    // 70; dragging 3 to 1 shifts 1 and 2 right by 70.
    if (index < at && at <= t)
        return -slot;
    if (t <= at && at < index)
        return slot;
    return 0;
}

} // namespace PinnedDrag

namespace RibbonMenus {

QList<RibbonMenuItem> tools(RibbonHost* host)
{
    QPointer<RibbonHost> h(host);
    const QList<RibbonTool> tools = RibbonTool::all(host);
    const QStringList pins = host ? host->pinnedTools() : QStringList();
    QList<RibbonMenuItem> menu;
    menu.append(RibbonMenuItem::action(tools[0].menuTitle, tools[0].run));
    menu.append(RibbonMenuItem::separator());
    for (int i = 1; i <= 6; ++i)
        menu.append(RibbonMenuItem::action(tools[i].menuTitle, tools[i].run));
    QList<RibbonMenuItem> network;
    for (const RibbonTool& tool : tools) {
        // Compares translated text, so this must stay the same string as the group set in
        // RibbonTool::all. Tools without a group never match.
        if (tool.group == tr("Réseau"))
            network.append(RibbonMenuItem::action(tool.menuTitle, tool.run));
    }
    menu.append(RibbonMenuItem::submenu(tr("Réseau"), network));
    menu.append(RibbonMenuItem::separator());
    QList<RibbonMenuItem> pinning;
    for (const RibbonTool& tool : tools) {
        QString title = tool.menuTitle;
        // Removed wherever it stands, not just at the end: the tunnels title has its count after
        // the ellipsis.
        title.remove(QStringLiteral("…"));
        const QString id = tool.id;
        pinning.append(RibbonMenuItem::action(title,
                                              [h, id] {
                                                  // Reads the pins again when chosen, so a change made
                                                  // since the menu was built is not overwritten.
                                                  if (h)
                                                      h->setPinnedTools(RibbonPins::toggled(id, h->pinnedTools()));
                                              },
                                              true, pins.contains(id)));
    }
    menu.append(RibbonMenuItem::submenu(tr("Épingler dans la barre"), pinning));
    return menu;
}

} // namespace RibbonMenus

namespace RibbonText {

QString helpText(const ShortcutMap& map)
{
    QStringList lines;
    for (ShortcutAction action : allCases<ShortcutAction>()) {
        // Removed by the user, or without a default: no line.
        const std::optional<KeyCombo> combo = map.combo(action);
        if (!combo)
            continue;
        // The symbols are joined with nothing between them, so any separator has to come from the
        // symbols themselves.
        lines.append(combo->symbols().join(QString()) + QStringLiteral("  ") + label(action));
    }
    // The hints bring their own leading blank line, and they appear even when no action has a
    // shortcut.
    return lines.join(QLatin1Char('\n'))
           + tr("\n\nLes raccourcis se changent dans Réglages › Raccourcis.\n\nDans un terminal, Ctrl+lettre va au "
                "programme : ajoutez Maj pour atteindre le raccourci (Ctrl+Maj+Q pour quitter)."
                "\n\nConnexion rapide : tapez user@hôte:port dans la "
                "palette de commandes, avec au besoin un préfixe « rdp », « vnc », « sftp », « telnet », « mosh ».");
}

} // namespace RibbonText

} // namespace kol
