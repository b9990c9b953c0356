#pragma once
// Module files a program cannot use, for the tests of what the user is told then: none at the path,
// a file that is no library, and a real Qt plugin of another kind.

#include <QString>
#include <QTemporaryDir>

namespace kol::test {

struct UnusableModules {
    // The first two named `fileName`, in a temporary folder of their own.
    explicit UnusableModules(const QString& fileName);
    // All three are as described (the other kind's plugin is installed with Qt).
    bool ready() const { return ready_; }

    QTemporaryDir dir;
    QString missing;
    QString broken;
    QString otherKind;

private:
    bool ready_ = false;
};

} // namespace kol::test
