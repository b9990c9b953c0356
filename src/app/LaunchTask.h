#pragma once
// The work the application starts once its main window is first shown: background services, the
// one-time install report, the launch update check. Steps run one after the other on the GUI
// thread; a step hands its slow part to a pool and returns the future the next step waits for, so
// the window never waits.

#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

namespace kol {

class LaunchTask : public QObject {
    Q_OBJECT
public:
    using Step = std::function<QFuture<void>()>;

    explicit LaunchTask(QObject* parent = nullptr) : QObject(parent) {}

    // Steps are added before start(); `name` only tells them apart in tests and logs.
    void append(const QString& name, Step step);
    // Runs the steps in order, once; later calls do nothing.
    void start();

    QStringList started() const { return started_; }
    bool isFinished() const { return finished_; }

Q_SIGNALS:
    void finished();

private:
    void runFrom(size_t index);

    std::vector<std::pair<QString, Step>> steps_;
    QStringList started_;
    bool running_ = false;
    bool finished_ = false;
};

} // namespace kol
