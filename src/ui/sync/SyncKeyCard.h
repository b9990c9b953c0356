#pragma once
// The sync key on a card: its QR code (drawn pixel-exact, 150 × 150 on white) beside the 14 groups
// of the text form in two rows of 7, the last group, the check, in the secondary colour.

#include "ui/brand/RoundedPanel.h"

#include <QByteArray>
#include <QImage>

class QLabel;

namespace kol {

class SyncKeyCard : public RoundedPanel {
    Q_OBJECT
public:
    explicit SyncKeyCard(const QByteArray& secret, QWidget* parent = nullptr);
    ~SyncKeyCard() override;

    // The QR picture of a payload text; null when it cannot be made (the card then shows the
    // groups alone).
    static QImage qrImage(const QString& payload);
    // The label of group `index` (0 to 13).
    QLabel* group(int index) const;

private:
    QList<QLabel*> groups_;
};

} // namespace kol
