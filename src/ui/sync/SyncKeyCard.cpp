/*
 * Draws a sync key in two forms side by side, a QR tile and a grid of selectable text groups, both
 * derived from the same secret. The tile is a private widget that paints a ready-made image. The
 * labels are kept in order so that group can return them by index.
 */
#include "ui/sync/SyncKeyCard.h"

#include "crypto/SyncKeyCode.h"
#include "sync/SyncKeyQR.h"
#include "ui/sync/SyncSheetParts.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace kol {

namespace {

// The code on its white tile: padded by 8, rounded by 6, every module a crisp square.
class QRTile : public QWidget {
public:
    QRTile(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image))
    {
        setObjectName(QStringLiteral("syncKeyQR"));
        // 150 for the code plus 8 on each side makes a square of 166.
        setFixedSize(side + 2 * padding, side + 2 * padding);
        setAccessibleName(tr("QR code de la clé"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(clip, Qt::white);
        painter.setClipPath(clip);
        // Scaling to 150 then repeats pixels instead of blending them, which keeps the edges of
        // the modules sharp for a scanner.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRect(padding, padding, side, side), image_);
    }

private:
    static constexpr int side = 150;
    static constexpr int padding = 8;
    QImage image_;
};

} // namespace

SyncKeyCard::SyncKeyCard(const QByteArray& secret, QWidget* parent) : RoundedPanel(8, 0.06, parent)
{
    setObjectName(QStringLiteral("syncKeyCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(18);

    const QImage code = qrImage(SyncKeyQR::payload(secret));
    // A null image adds no tile, and the groups then start at the left edge.
    if (!code.isNull())
        row->addWidget(new QRTile(code, this), 0, Qt::AlignVCenter);

    auto* groups = new QWidget(this);
    auto* grid = new QGridLayout(groups);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pointSizeF is -1 for a font sized in pixels, and setPointSizeF needs a positive value, hence
    // the 10.
    mono.setPointSizeF(font().pointSizeF() > 0 ? font().pointSizeF() : 10);
    mono.setWeight(QFont::Medium);
    const QStringList texts = SyncKeyCode::groups(secret);
    for (int index = 0; index < texts.size(); ++index) {
        auto* label = new QLabel(texts[index], groups);
        label->setObjectName(QStringLiteral("syncKeyGroup%1").arg(index));
        label->setTextFormat(Qt::PlainText);
        label->setFont(mono);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (index == texts.size() - 1)
            SyncSheetParts::setColour(label, SyncSheetParts::secondary(label));
        // Seven to a row: index 6 ends row 0, and index 9 goes to row 1, column 2.
        grid->addWidget(label, index / 7, index % 7, Qt::AlignLeft);
        groups_ << label;
    }
    row->addWidget(groups, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

SyncKeyCard::~SyncKeyCard() = default;

QImage SyncKeyCard::qrImage(const QString& payload) { return SyncKeyQR::image(payload); }

// An index out of range gives a null pointer, the default of QList::value.
QLabel* SyncKeyCard::group(int index) const { return groups_.value(index); }

} // namespace kol
