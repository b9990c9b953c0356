#pragma once
// Every disk of a tick with its fill bar: the disks that count first, in full colour, then the
// read-only and technical ones, dimmed.

#include "monitoring/ServerStats.h"

#include <QColor>
#include <QWidget>

namespace kol {

class DiskDetails : public QWidget {
    Q_OBJECT
public:
    enum class Tone { green, orange, red, dimmed };
    // The colour class of a disk's fill bar.
    static Tone tone(const DiskUsage& disk, bool counts);
    // Width in points of the filled part of an 80-point bar.
    static double fillWidth(const DiskUsage& disk);

    explicit DiskDetails(const QList<DiskUsage>& disks, QWidget* parent = nullptr);
};

} // namespace kol
