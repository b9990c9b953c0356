#pragma once
// A small disk for a server to fill: a tmpfs of a given size mounted on a fresh folder (root only,
// as the server fixtures are), open to every account, unmounted and removed at the end.

#include <QString>

namespace kol::test {

class SmallDisk {
public:
    SmallDisk() = default;
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Mounts `kib` KiB at `folder` (created); false, with the reason in error(), when it cannot.
    bool mount(const QString& folder, int kib);
    QString path() const { return path_; }
    QString error() const { return error_; }

private:
    QString path_;
    QString error_;
    bool mounted_ = false;
};

} // namespace kol::test
