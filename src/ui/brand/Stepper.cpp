/*
 * Lays out a caption and two buttons whose clicks leave as the signals stepDown and stepUp. The
 * number itself is not held here: a caller can compute the next one with stepped() and show it
 * through setState().
 */
#include "ui/brand/Stepper.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace kol {

Stepper::Stepper(const QString& name, const QString& accessibleName, QWidget* parent) : QWidget(parent)
{
    setObjectName(name + QStringLiteral("Stepper"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    caption_ = new QLabel(this);
    caption_->setObjectName(name);
    caption_->setTextFormat(Qt::PlainText);
    down_ = new QToolButton(this);
    down_->setObjectName(name + QStringLiteral("Down"));
    down_->setText(QStringLiteral("−"));
    down_->setAccessibleName(tr("Diminuer : %1").arg(accessibleName));
    up_ = new QToolButton(this);
    up_->setObjectName(name + QStringLiteral("Up"));
    up_->setText(QStringLiteral("+"));
    up_->setAccessibleName(tr("Augmenter : %1").arg(accessibleName));
    row->addWidget(caption_);
    row->addWidget(down_);
    row->addWidget(up_);
    row->addStretch();
    connect(down_, &QToolButton::clicked, this, &Stepper::stepDown);
    connect(up_, &QToolButton::clicked, this, &Stepper::stepUp);
}

void Stepper::setState(const QString& caption, bool canStepDown, bool canStepUp)
{
    caption_->setText(caption);
    down_->setEnabled(canStepDown);
    up_->setEnabled(canStepUp);
}

QString Stepper::caption() const { return caption_->text(); }

double Stepper::stepped(double value, int by, double minimum, double maximum)
{
    // NaN would pass through std::clamp unchanged, so a value that is not finite goes to the bound
    // in the step's direction.
    if (!std::isfinite(value))
        return by < 0 ? minimum : maximum;
    // With bounds 8 and 20, 13 + 1 gives 14 and 30 - 1 gives 20. `minimum` must not exceed
    // `maximum`, or std::clamp is undefined.
    return std::clamp(value + by, minimum, maximum);
}

} // namespace kol
