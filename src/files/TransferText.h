#pragma once
// The texts of the transfers list of a browser pane and the overview in its header, from queue
// snapshots. Pure functions, callable on any thread.

#include "files/TransferQueue.h"

#include <QString>
#include <optional>
#include <vector>

namespace kol {

struct TransferOverview {
    int active = 0;                // queued or running
    int failed = 0;
    std::optional<double> fraction; // overall progress of the active transfers, when knowable
    double bytesPerSecond = 0;     // the speeds of the active transfers added up

    static TransferOverview of(const std::vector<SFTPTransfer>& transfers);
    bool operator==(const TransferOverview&) const = default;
};

namespace TransferText {

// State, percentage and bytes ("42 % · 4,2 Mo / 10 Mo", "En attente", "Terminé · 10 Mo"), or
// "En attente de votre réponse" while a question holds the transfer.
QString left(const SFTPTransfer& transfer);
// Speed and time left ("1,5 Mo/s · reste 3 min 07 s"), or empty.
QString right(const SFTPTransfer& transfer);
// "fichier 3 / 10" for transfers of several files, while running (not while a question holds
// them) and once done.
std::optional<QString> files(const SFTPTransfer& transfer);
// "99 %": the floor of the fraction in 0…1, in percent.
QString percent(double fraction);
// "12 s", "3 min 07 s", "1 h 05 min"; at least 1 s, at most 99 h 00 min.
QString duration(double seconds);
// "1,5 Mo/s".
QString speed(double bytesPerSecond);

} // namespace TransferText

} // namespace kol
