/*
 * Builds a one-line strip from the server monitor's current state and figures. Its state, stats
 * and identity signals all lead to refresh(), which empties the row and fills it again for the
 * state it finds. While the monitor runs and has stats, the figures sit in an AdaptiveLevels
 * widget that calls back into metrics() for the content of a level, where items() and diskCount()
 * decide what is listed. Two things outlive a refresh: that widget, for as long as the monitor
 * runs, and the popovers, which explain() finds again by key.
 */
#include "ui/monitoring/MonitorBar.h"

#include "platform/SymbolIcons.h"
#include "ui/monitoring/AdaptiveLevels.h"
#include "ui/monitoring/CPUHistoryChart.h"
#include "ui/monitoring/DiskDetails.h"
#include "ui/monitoring/DistroLogo.h"
#include "ui/monitoring/HoverPopover.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>

namespace kol {

namespace {

const QColor green(0x34, 0xc7, 0x59);
const QColor teal(0x30, 0xb0, 0xc7);
const QColor blue(0x00, 0x7a, 0xff);
const QColor orange(0xff, 0x95, 0x00);
const QColor red(0xff, 0x3b, 0x30);

QColor secondary(const QWidget* w)
{
    return w->palette().color(QPalette::PlaceholderText);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(14);
    line->setObjectName(QStringLiteral("divider"));
    return line;
}

QLabel* text(const QString& value, QWidget* parent, std::optional<QColor> colour = std::nullopt)
{
    auto* label = new QLabel(value, parent);
    // QLabel guesses the format by default; plain text shows a hostname or mount with angle
    // brackets as it is written.
    label->setTextFormat(Qt::PlainText);
    // HexArgb keeps the alpha of a translucent palette colour, which the default name() would
    // drop; without a colour the label follows the palette.
    if (colour)
        label->setStyleSheet(QStringLiteral("color: %1").arg(colour->name(QColor::HexArgb)));
    return label;
}

QLabel* icon(const QString& symbol, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcons::tinted(symbol, colour, 13).pixmap(13, 13));
    // The fixed 17-point cell leaves 2 points on each side of the 13-point symbol, so every icon
    // takes the same width.
    label->setFixedWidth(17);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

MonitorBar::MonitorBar(ServerMonitor& monitor, QWidget* parent) : QWidget(parent), monitor_(monitor)
{
    setObjectName(QStringLiteral("monitorBar"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    QFont small = font();
    // One point smaller than the inherited font but never under 7: 11 gives 10, 7.5 gives 7. A
    // font sized in pixels reports -1 and also ends at 7.
    small.setPointSizeF(std::max(7.0, small.pointSizeF() - 1));
    setFont(small);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(10, 4, 10, 4);
    row_->setSpacing(8);
    connect(&monitor_, &ServerMonitor::stateChanged, this, &MonitorBar::refresh);
    connect(&monitor_, &ServerMonitor::statsChanged, this, &MonitorBar::refresh);
    connect(&monitor_, &ServerMonitor::identityChanged, this, &MonitorBar::refresh);
    // The signals only tell of later changes, so the present state is drawn here. It comes last
    // because refresh() needs row_ and derives the logo size from the font set above.
    refresh();
}

MonitorBar::~MonitorBar() = default;

// Drops items as the level rises. With a known user and a counted disk, level 0 has all eight;
// level 2 loses the remote user, level 3 the uptime and level 4 the sessions, which leaves the
// processor, memory, two rates and disks. Disks stay last, and metrics() relies on that for its
// dividers.
QList<MonitorBar::Item> MonitorBar::items(int level, bool remoteUserKnown, bool anyDiskCounts)
{
    QList<Item> out{Item::processor, Item::memory, Item::sending, Item::receiving};
    if (level <= 2)
        out.append(Item::uptime);
    if (level <= 3)
        out.append(Item::sessions);
    if (level <= 1 && remoteUserKnown)
        out.append(Item::remoteUser);
    if (anyDiskCounts)
        out.append(Item::disks);
    return out;
}

// Level 0 gives 3, level 1 gives 2, and levels 2 to 4 give 1.
int MonitorBar::diskCount(int level)
{
    return level <= 0 ? 3 : level == 1 ? 2 : 1;
}

QString MonitorBar::percent(double value)
{
    return QString::asprintf("%.0f%%", value);
}

QString MonitorBar::rateText(std::optional<double> rate, const QLocale& locale)
{
    return rate ? StatsFormat::rate(*rate, locale) : QStringLiteral("…");
}

QString MonitorBar::memoryHelp(const ServerStats& stats)
{
    // A total of zero counts as 0 % used instead of dividing by it; 6 of 8 gives 75.
    const double used = stats.memTotalKB ? double(stats.memUsedKB) / double(stats.memTotalKB) * 100.0 : 0.0;
    QString help = tr("Mémoire utilisée : %1 %").arg(QString::asprintf("%.0f", used));
    if (stats.swapTotalKB)
        return help + QLatin1Char('\n') +
               tr("Swap : %1 / %2").arg(StatsFormat::memory(stats.swapUsedKB), StatsFormat::memory(stats.swapTotalKB));
    return help + QLatin1Char('\n') + tr("Pas de swap");
}

QString MonitorBar::uptimeHelp(const ServerStats& stats)
{
    QString help = tr("Temps depuis le démarrage du serveur");
    if (!stats.load.isEmpty()) {
        QStringList loads;
        for (double l : stats.load)
            loads.append(QString::asprintf("%.2f", l));
        help += QLatin1Char('\n') + tr("Charge moyenne : ") + loads.join(QStringLiteral("  "));
    }
    return help;
}

QString MonitorBar::usersHelp(const ServerStats& stats)
{
    // The list of users decides this case, not the session count. Below, the heading uses
    // stats.users while the lines come from loggedUsers.
    if (stats.loggedUsers.isEmpty())
        return tr("Aucun utilisateur connecté");
    QStringList lines{stats.users < 2 ? tr("1 session ouverte") : tr("%1 sessions ouvertes").arg(stats.users)};
    for (const LoggedUser& user : stats.loggedUsers) {
        // A complete line reads "admin  (pts/0)  depuis bureau  · 09:12"; the origin and the time
        // are each left out when absent.
        QString line = user.name + QStringLiteral("  (") + user.terminal + QLatin1Char(')');
        if (user.from)
            line += QStringLiteral("  ") + tr("depuis ") + *user.from;
        if (!user.since.isEmpty())
            line += QStringLiteral("  \u00b7 ") + user.since;
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

bool MonitorBar::isAlarming(const DiskUsage& disk)
{
    // The first test keeps a disk with no space at all from alarming. The second compares fill()
    // itself and not the rounded text, so 84.6 would read "85%" and stay uncoloured.
    return disk.usedKB + disk.availableKB > 0 && disk.fill() >= 85;
}

// Also -1 while running before the first stats arrive, since refresh() creates levels_ only once
// there are some.
int MonitorBar::level() const
{
    return levels_ && monitor_.state().kind == ServerMonitor::State::Kind::running ? levels_->level() : -1;
}

// Keeps one popover per key although its target is rebuilt at each refresh. A new key makes the
// hash insert a null pointer, and the reference lets the new popover be stored straight into that
// entry. The bar is the popover's parent, so it does not die with the target.
void MonitorBar::explain(QWidget* target, const QString& key, std::function<QWidget*(QWidget*)> details)
{
    HoverPopover*& popover = popovers_[key];
    if (!popover)
        popover = new HoverPopover(details, this);
    else
        popover->setDetails(details); // an open popover shows the new figures
    popover->attach(target);
}

void MonitorBar::refresh()
{
    // Everything but the levels is built again; the levels keep the level they chose.
    while (QLayoutItem* item = row_->takeAt(0)) {
        // Stretches have no widget, and levels_ is only taken out of the row here, to be added
        // again below if it is still wanted.
        if (QWidget* w = item->widget(); w && w != levels_) {
            w->hide(); // gone from the screen now, not at the next turn of the event loop
            w->deleteLater();
        }
        // takeAt() hands over the layout item; deleting it does not delete the widget it held.
        delete item;
    }
    const ServerMonitor::State& state = monitor_.state();
    const bool running = state.kind == ServerMonitor::State::Kind::running;
    if (!running && levels_) {
        levels_->hide();
        levels_->deleteLater();
        // A QPointer clears itself only when the deferred deletion happens. Without this reset, a
        // return to running before then would reuse a widget about to vanish.
        levels_ = nullptr;
    }
    switch (state.kind) {
    case ServerMonitor::State::Kind::starting: {
        auto* spinner = new QProgressBar(this);
        // An empty range turns the progress bar into a busy indicator.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(32, 8);
        row_->addWidget(spinner);
        row_->addWidget(text(tr("Monitoring : connexion…"), this, secondary(this)));
        break;
    }
    case ServerMonitor::State::Kind::unsupported:
        row_->addWidget(icon(QStringLiteral("info.circle"), secondary(this), this));
        row_->addWidget(text(tr("Monitoring indisponible : il fonctionne sur Linux et macOS (ce serveur : %1).")
                                 .arg(state.text),
                             this, secondary(this)));
        break;
    case ServerMonitor::State::Kind::failed:
        row_->addWidget(icon(QStringLiteral("exclamationmark.triangle.fill"), orange, this));
        // replace() changes the string in place, so it works on a copy; the line breaks become
        // spaces to keep the message on one line.
        row_->addWidget(text(tr("Monitoring arrêté : ") + QString(state.text).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                             this, secondary(this)));
        break;
    case ServerMonitor::State::Kind::running: {
        // Either the hostname or the system's ID is enough for the identity group; the hostname
        // label appears only when the name is known.
        if (monitor_.hostname() || !monitor_.osID().isEmpty()) {
            auto* identity = new QWidget(this);
            identity->setObjectName(QStringLiteral("identity"));
            auto* group = new QHBoxLayout(identity);
            group->setContentsMargins(0, 0, 0, 0);
            group->setSpacing(6);
            const auto logo = DistroLogo::logo(monitor_.osID(), monitor_.osLike());
            // The glyph belongs to the logo font, so the mark is left out when that font is not
            // registered.
            if (logo && DistroLogo::registered()) {
                QLabel* mark = text(logo->glyph, identity, logo->color);
                mark->setObjectName(QStringLiteral("logo"));
                QFont logoFont(QString::fromLatin1(DistroLogo::fontFamily));
                // Scales the logo with the bar's text: at 10 points it gets about 13.6.
                logoFont.setPointSizeF(font().pointSizeF() * 15.0 / 11.0);
                mark->setFont(logoFont);
                group->addWidget(mark);
            }
            if (monitor_.hostname()) {
                QLabel* host = text(*monitor_.hostname(), identity);
                QFont semibold = host->font();
                semibold.setWeight(QFont::DemiBold);
                host->setFont(semibold);
                group->addWidget(host);
            }
            row_->addWidget(identity);
            explain(identity, QStringLiteral("identity"),
                    HoverPopover::text(monitor_.osName().isEmpty() ? tr("Serveur") : monitor_.osName()));
            row_->addWidget(divider(this));
        }
        if (monitor_.stats()) {
            // An existing widget is told to rebuild, not replaced, so that it keeps its chosen
            // level. The callback may capture this because the widget is a child of the bar.
            if (!levels_)
                levels_ = new AdaptiveLevels(levelCount, [this](int level, QWidget* parent) {
                    return metrics(level, parent);
                }, this);
            else
                levels_->rebuild();
            row_->addWidget(levels_, 1);
        } else {
            row_->addStretch(1);
        }
        // Returns before the closing stretch: this state has already given the spare width to the
        // levels or to a stretch of its own.
        return;
    }
    }
    row_->addStretch(1);
}

// Builds one level as a box of icon-and-value groups. It reads the monitor at the moment of the
// call, so a rebuild picks up new figures; without stats the box comes back empty.
QWidget* MonitorBar::metrics(int level, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("level%1").arg(level));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (!monitor_.stats())
        return box;
    const ServerStats& stats = *monitor_.stats();
    const QList<DiskUsage> counted = ServerStats::countedDisks(stats.disks);
    // Groups an icon with its values and attaches the explanation. The values arrive without a
    // parent and are owned by the group from here on.
    const auto item = [&](const QString& key, const QString& symbol, const QColor& tint, QList<QWidget*> parts,
                          std::function<QWidget*(QWidget*)> details) {
        auto* group = new QWidget(box);
        group->setObjectName(key);
        auto* line = new QHBoxLayout(group);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(5);
        line->addWidget(icon(symbol, tint, group));
        for (QWidget* part : parts) {
            part->setParent(group);
            line->addWidget(part);
        }
        row->addWidget(group);
        // The level is part of the key, as in "0/cpu" and "1/cpu", so the same item has a separate
        // popover at each level.
        explain(group, QStringLiteral("%1/%2").arg(level).arg(key), std::move(details));
    };
    const QColor muted = secondary(this);
    for (Item it : items(level, monitor_.remoteUser().has_value(), !counted.isEmpty())) {
        switch (it) {
        case Item::processor: {
            QLabel* value = text(stats.cpuPercent ? percent(*stats.cpuPercent) : QStringLiteral("…"), nullptr);
            // The minimum width and right alignment keep the neighbours steady when the figure
            // goes from "7%" to "38%".
            value->setMinimumWidth(26);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            item(QStringLiteral("cpu"), QStringLiteral("cpu"), green,
                 {value, new CPUHistoryChart(monitor_.cpuHistory())},
                 HoverPopover::text(tr("Charge du processeur, historique des 2 dernières minutes")));
            break;
        }
        case Item::memory:
            item(QStringLiteral("memory"), QStringLiteral("memorychip"), green,
                 {text(StatsFormat::memory(stats.memUsedKB) + QStringLiteral(" / ") + StatsFormat::memory(stats.memTotalKB),
                       nullptr)},
                 HoverPopover::text(memoryHelp(stats)));
            break;
        case Item::sending:
            item(QStringLiteral("sending"), QStringLiteral("arrow.up.to.line"), teal, {text(rateText(stats.txPerSecond), nullptr)},
                 HoverPopover::text(tr("Débit d'envoi (hors bouclage et réseaux de conteneurs)")));
            break;
        case Item::receiving:
            item(QStringLiteral("receiving"), QStringLiteral("arrow.down.to.line"), blue,
                 {text(rateText(stats.rxPerSecond), nullptr)},
                 HoverPopover::text(tr("Débit de réception (hors bouclage et réseaux de conteneurs)")));
            break;
        case Item::uptime:
            item(QStringLiteral("uptime"), QStringLiteral("clock"), muted, {text(StatsFormat::uptime(stats.uptime), nullptr)},
                 HoverPopover::text(uptimeHelp(stats)));
            break;
        case Item::sessions:
            item(QStringLiteral("sessions"), QStringLiteral("person.2"), muted, {text(QString::number(stats.users), nullptr)},
                 HoverPopover::text(usersHelp(stats)));
            break;
        case Item::remoteUser:
            item(QStringLiteral("remoteUser"), QStringLiteral("person.crop.square"), muted,
                 {text(*monitor_.remoteUser(), nullptr)},
                 HoverPopover::text(tr("Utilisateur de cette session sur le serveur")));
            break;
        case Item::disks: {
            QList<QWidget*> parts;
            // mid() stops at the end of a shorter list, so two counted disks at level 0 give two
            // labels.
            for (const DiskUsage& disk : counted.mid(0, diskCount(level)))
                parts.append(text(disk.mount + QStringLiteral(": ") + percent(disk.fill()), nullptr,
                                  isAlarming(disk) ? std::optional(red) : std::nullopt));
            // The popover calls its function later, when these stats may have been replaced, so it
            // holds its own list. That list has all the disks, while the row shows only counted
            // ones.
            const QList<DiskUsage> all = stats.disks;
            item(QStringLiteral("disks"), QStringLiteral("internaldrive"), muted, parts,
                 [all](QWidget* parent) { return new DiskDetails(all, parent); });
            break;
        }
        }
        // Disks come last, so there is nothing to separate after them.
        if (it != Item::disks)
            row->addWidget(divider(box));
    }
    return box;
}

void MonitorBar::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    p.setPen(palette().color(QPalette::Mid));
    // A hairline along the top edge; the row's 4-point top margin keeps the content off it.
    p.drawLine(0, 0, width(), 0);
}

} // namespace kol
