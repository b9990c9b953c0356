#pragma once
// The last disk and memory fill seen on a monitored server, kept per saved session so the home
// page can warn about a nearly full server even when no tab to it is open.

#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace kol {

struct LastMeasure {
    static constexpr int maxMountLength = 120; // characters as the user sees them

    QDateTime date;
    std::optional<QString> diskMount;   // present together with diskPercent
    std::optional<double> diskPercent;  // not rounded
    std::optional<double> memoryPercent;

    friend bool operator==(const LastMeasure&, const LastMeasure&) = default;

    // The disk that is measured: the first of the statistics' counted disks (fullest first).
    struct Disk {
        QString mount;
        quint64 usedKB = 0;
        quint64 availableKB = 0;
    };
    // A record of one set of statistics, taken at `date`: the fullest counted disk when there is
    // one (0 % when it reports no space at all), memory when its total is known.
    static LastMeasure make(const std::optional<Disk>& fullest, quint64 memUsedKB, quint64 memTotalKB,
                            const QDateTime& date);

    // {"date", "diskMount", "diskPercent", "memoryPercent"}; absent values are left out.
    nlohmann::json toJson() const;
    // Throws DecodeError when "date" is missing or not an internet date-time, or a value has the
    // wrong type. Unknown members are ignored.
    static LastMeasure fromJson(const nlohmann::json& object);
};

} // namespace kol
