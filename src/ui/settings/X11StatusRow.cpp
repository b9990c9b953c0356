/*
 * Turns two readings, the DISPLAY variable and the presence of xauth, into one line of status. The
 * readings come through a Probe of replaceable functions, and the static text method makes the
 * wording from plain values. refresh joins the two, once at construction and again at each show
 * event.
 */
#include "ui/settings/X11StatusRow.h"

#include "launch/X11Support.h"
#include "ui/settings/SettingsPage.h"

#include <QHBoxLayout>
#include <QLabel>

namespace kol {

X11StatusRow::Probe X11StatusRow::Probe::system()
{
    Probe probe;
    probe.display = []() -> std::optional<QString> {
        // Unset and empty stay distinct here, though text gives both the same message.
        if (!qEnvironmentVariableIsSet("DISPLAY"))
            return std::nullopt;
        return qEnvironmentVariable("DISPLAY");
    };
    probe.xauthInstalled = [] { return X11Support::isInstalled(); };
    return probe;
}

X11StatusRow::X11StatusRow(Probe probe, QWidget* parent) : QWidget(parent), probe_(std::move(probe))
{
    setObjectName(QStringLiteral("x11Status"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("X11"), this);
    row->addWidget(title);
    row->addStretch();
    value_ = secondaryLabel(QString(), this, QStringLiteral("x11StatusValue"), false);
    value_->setWordWrap(false);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value_);
    refresh();
}

// xauth is checked first, so when both are missing only xauth is named. The value is trimmed: " :0
// " shows as ":0", and blanks alone count as empty.
QString X11StatusRow::text(const std::optional<QString>& display, bool xauthInstalled)
{
    const QString value = display ? display->trimmed() : QString();
    if (!xauthInstalled)
        return tr("indisponible : ") + tr("xauth n'est pas installé");
    if (value.isEmpty())
        return tr("indisponible : ") + tr("aucun écran X (DISPLAY vide)");
    return tr("disponible (DISPLAY ") + value + QLatin1Char(')');
}

QString X11StatusRow::shownText() const { return value_->text(); }

void X11StatusRow::refresh()
{
    // A probe function left empty counts as no display or no xauth, since calling an empty
    // std::function would throw.
    const std::optional<QString> display = probe_.display ? probe_.display() : std::nullopt;
    value_->setText(text(display, probe_.xauthInstalled && probe_.xauthInstalled()));
}

void X11StatusRow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

} // namespace kol
