#pragma once
// The application's memory of the last copy or cut of remote entries, trusted only while the
// system clipboard has not been written since (its change count links the two): a paste in the
// same pane can then have the server move or copy the entries itself.

#include "files/SFTPWire.h"

#include <QString>
#include <QUuid>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kol {

// A folder of local copies that readers outside its pane may still need (the clipboard's file
// list, a paste running in another pane). The pane's closing leaves it where it is and marks it
// abandoned; it goes with its last holder.
class KeptFolder {
public:
    explicit KeptFolder(QString path) : path_(std::move(path)) {}
    ~KeptFolder();
    KeptFolder(const KeptFolder&) = delete;
    KeptFolder& operator=(const KeptFolder&) = delete;

    const QString& path() const { return path_; }
    void abandon() { abandoned_ = true; }

private:
    const QString path_;
    std::atomic<bool> abandoned_{false};
};

class SFTPClipboard {
public:
    struct Content {
        QUuid modelID;              // the pane that copied
        QString directory;          // the remote folder holding the entries
        std::vector<SFTPEntry> items;
        bool isCut = false;
        int64_t changeCount = 0;    // the clipboard's count right after the pane's own write
        std::shared_ptr<KeptFolder> copies; // the local copies the clipboard's file list names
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
