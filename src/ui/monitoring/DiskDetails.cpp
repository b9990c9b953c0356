/*
 * Lays out one grid row per disk: name, fill bar, percentage and sizes. The disks that count are
 * worked out once, and each row checks its disk against that list to choose full or dimmed
 * colours. Bar colour and bar length come from two static functions that depend only on the disk
 * and that choice.
 */
#include "ui/monitoring/DiskDetails.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kol {

namespace {

constexpr double barWidth = 80;

bool hasSpace(const DiskUsage& d)
{
    // Judged on used plus available space, not on the total size; a disk with neither gets a green
    // or dimmed bar of minimum length.
    return d.usedKB + d.availableKB > 0;
}

QColor colourOf(DiskDetails::Tone tone, const QPalette& palette)
{
    switch (tone) {
    case DiskDetails::Tone::green: return QColor(0x34, 0xc7, 0x59);
    case DiskDetails::Tone::orange: return QColor(0xff, 0x95, 0x00);
    case DiskDetails::Tone::red: return QColor(0xff, 0x3b, 0x30);
    case DiskDetails::Tone::dimmed: {
        // The alpha is replaced, not multiplied, so the bar gets 0.6 whatever transparency the
        // palette colour had.
        QColor c = palette.color(QPalette::PlaceholderText);
        c.setAlphaF(0.6f);
        return c;
    }
    }
    return {};
}

// Paints a faint full-length track and the filled part over it. The fill is a width already scaled
// to the track, not a percentage, and it is drawn without a further limit.
class FillBar : public QWidget {
public:
    FillBar(double fill, QColor colour, QWidget* parent) : QWidget(parent), fill_(fill), colour_(colour)
    {
        setFixedSize(int(barWidth), 6);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor track = palette().color(QPalette::WindowText);
        track.setAlphaF(0.12f);
        p.setPen(Qt::NoPen);
        p.setBrush(track);
        p.drawRoundedRect(QRectF(0, 0, barWidth, 6), 3, 3);
        p.setBrush(colour_);
        p.drawRoundedRect(QRectF(0, 0, fill_, 6), 3, 3);
    }

private:
    double fill_;
    QColor colour_;
};

} // namespace

DiskDetails::Tone DiskDetails::tone(const DiskUsage& disk, bool counts)
{
    // Tested first, so a disk that does not count stays dimmed even when it is full.
    if (!counts)
        return Tone::dimmed;
    if (!hasSpace(disk))
        return Tone::green;
    const double fill = disk.fill();
    // Both limits are inclusive: 60 is already orange and 85 already red.
    return fill >= 85 ? Tone::red : fill >= 60 ? Tone::orange : Tone::green;
}

double DiskDetails::fillWidth(const DiskUsage& disk)
{
    if (!hasSpace(disk))
        return 3;
    const double fill = disk.fill();
    if (fill >= 100)
        return barWidth;
    // 50% gives 40 of the 80 points. 2% would give 1.6 and is raised to 3, so a nearly empty disk
    // still shows a mark.
    return std::max(fill / 100.0 * barWidth, 3.0);
}

DiskDetails::DiskDetails(const QList<DiskUsage>& disks, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    auto* title = new QLabel(disks.size() < 2 ? tr("Partition") : tr("%1 partitions").arg(disks.size()), this);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    column->addWidget(title);

    const QList<DiskUsage> counted = ServerStats::countedDisks(disks);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(7);
    int row = 0;
    for (const DiskUsage& disk : ServerStats::disksForDetails(disks)) {
        // Matched by equality, not by position, because the rows come from a separately built
        // list.
        const bool counts = counted.contains(disk);
        const QString name = disk.mount + (disk.readOnly ? tr(" (lecture seule)") : QString());
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setFixedWidth(150);
        label->setText(label->fontMetrics().elidedText(name, Qt::ElideMiddle, 150));
        // Tooltips detect rich text by themselves; converting the name first shows any markup
        // characters in a mount path literally. The full name is needed here because the label may
        // be shortened in the middle.
        label->setToolTip(Qt::convertFromPlainText(name, Qt::WhiteSpacePre));
        // The HexArgb form keeps the alpha of the palette colour, which the default colour name
        // would drop.
        if (!counts)
            label->setStyleSheet(QStringLiteral("color: %1").arg(secondary.name(QColor::HexArgb)));
        grid->addWidget(label, row, 0);
        grid->addWidget(new FillBar(fillWidth(disk), colourOf(tone(disk, counts), palette()), this), row, 1);
        auto* fill = new QLabel(QString::asprintf("%.0f%%", disk.fill()), this);
        fill->setFixedWidth(34);
        fill->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Same limit as the red bar, compared before rounding: 84.6 prints as 85% and keeps the
        // normal text colour.
        if (!counts)
            fill->setStyleSheet(QStringLiteral("color: %1").arg(secondary.name(QColor::HexArgb)));
        else if (hasSpace(disk) && disk.fill() >= 85)
            fill->setStyleSheet(QStringLiteral("color: %1").arg(colourOf(Tone::red, palette()).name()));
        grid->addWidget(fill, row, 2);
        auto* sizes = new QLabel(StatsFormat::memory(disk.usedKB) + QStringLiteral(" / ") + StatsFormat::memory(disk.sizeKB), this);
        sizes->setStyleSheet(QStringLiteral("color: %1").arg(secondary.name(QColor::HexArgb)));
        grid->addWidget(sizes, row, 3);
        ++row;
    }
    column->addLayout(grid);
}

} // namespace kol
