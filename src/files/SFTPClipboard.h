#pragma once
// The application's memory of the last copy or cut of remote entries, trusted only while the
// system clipboard has not been written since (its change count links the two): a paste in the
// same pane can then have the server move or copy the entries itself.

#include "files/SFTPWire.h"

#include <QString>
#include <QUuid>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace kol {

class SFTPClipboard {
public:
    struct Content {
        QUuid modelID;              // the pane that copied
        QString directory;          // the remote folder holding the entries
        std::vector<SFTPEntry> items;
        bool isCut = false;
        int64_t changeCount = 0;    // the clipboard's count right after the pane's own write
        bool operator==(const Content&) const = default;
    };

    static SFTPClipboard& shared();

    void store(Content content);
    // The content, unless the clipboard changed since it was stored (then as if there were none).
    std::optional<Content> current(int64_t changeCount) const;
    void clear();

private:
    mutable std::mutex lock_;
    std::optional<Content> content_;
};

} // namespace kol
