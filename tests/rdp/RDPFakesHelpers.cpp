/*
 * Plays the connection layer and the person at the prompts from a script. The layer side notes
 * what it is handed, stores the callback table of the latest create() and answers from fields set
 * by the test beforehand, with no session behind its handles. The prompt side blocks the asking
 * thread until an answer is queued, release() is called or its stop token fires. Its queues,
 * counters and recorded questions share one mutex, so a test can look at them from its own thread
 * while a question waits.
 */
#include "RDPFakes.h"

#include <cstring>
#include <thread>

namespace kol::test {
namespace {

// Keeps null apart from empty: a null field becomes nullopt, "" becomes a present, empty string.
std::optional<std::string> text(const char* value)
{
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

KolvenmarkRDPSession* FakeLayer::create(const KolvenmarkRDPConfig& c, const KolvenmarkRDPCallbacks& table)
{
    SeenConfig seen;
    // The pointers inside raw are still the caller's; after the call only the copied strings and
    // monitors can be relied on.
    seen.raw = c;
    seen.host = text(c.host);
    seen.username = text(c.username);
    seen.password = text(c.password);
    seen.domain = text(c.domain);
    seen.gatewayHost = text(c.gateway_host);
    seen.gatewayUsername = text(c.gateway_username);
    seen.gatewayDomain = text(c.gateway_domain);
    seen.alternateShell = text(c.alternate_shell);
    seen.workingDirectory = text(c.working_directory);
    seen.loadBalanceInfo = text(c.load_balance_info);
    seen.hypervVmId = text(c.hyperv_vm_id);
    seen.drives = text(c.drives);
    if (c.monitors)
        seen.monitors.assign(c.monitors, c.monitors + c.monitor_count);
    configs.push_back(seen);
    // Configuration and table are recorded before failCreate is looked at, so a refused creation
    // can be examined too.
    callbacks = table;
    if (failCreate)
        return nullptr;
    // A counter value cast to a pointer: 1, then 2, and so on. It is non-null and tells sessions
    // apart, but must never be dereferenced.
    lastHandle = reinterpret_cast<KolvenmarkRDPSession*>(quintptr(next_++));
    return lastHandle;
}

int FakeLayer::start(KolvenmarkRDPSession*) { return startResult; }

void FakeLayer::reportConnected(QSize desktop) const
{
    const KolvenmarkRDPCallbacks t = callbacks;
    // Joining means both reports have been delivered on return, and lets the lambda capture locals
    // by reference. A callback that waits for the calling thread would deadlock here.
    std::thread([&] {
        t.on_state(t.user_data, KOLVENMARK_RDP_CONNECTED, 0, nullptr, nullptr);
        t.on_desktop_size(t.user_data, desktop.width(), desktop.height());
    }).join();
}

void FakeLayer::destroy(KolvenmarkRDPSession*)
{
    // At most 6000 waits of 5 ms, about 30 seconds, so a hold that is never lifted cannot hang the
    // run. The count below rises only once the wait is over.
    for (int i = 0; i < 6000 && holdDestroy; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++destroyed;
}

void FakeLayer::sendKey(KolvenmarkRDPSession*, bool down, quint32 scancode)
{
    inputs.push_back({Input::key, down ? 1u : 0u, scancode, 0});
}

void FakeLayer::sendMouse(KolvenmarkRDPSession*, quint16 flags, quint16 x, quint16 y)
{
    inputs.push_back({Input::mouse, flags, x, y});
}

void FakeLayer::requestResize(KolvenmarkRDPSession*, quint32 width, quint32 height)
{
    inputs.push_back({Input::resize, width, height, 0});
}

int FakeLayer::copyFrame(KolvenmarkRDPSession*, void* destination, size_t capacity, int* width, int* height)
{
    // Without a picture the sizes are left untouched. With one they are written before the
    // capacity check, so a call that gets -1 still learns what to allocate.
    if (picture.isNull())
        return 0;
    if (width)
        *width = picture.width();
    if (height)
        *height = picture.height();
    const size_t bytes = size_t(picture.width()) * 4 * size_t(picture.height());
    if (!destination || capacity < bytes)
        return -1;
    ++copies;
    // Copied row by row because the destination is packed at width * 4 bytes, whatever stride the
    // image has.
    for (int y = 0; y < picture.height(); ++y)
        memcpy(static_cast<char*>(destination) + size_t(y) * picture.width() * 4, picture.constScanLine(y),
               size_t(picture.width()) * 4);
    return 1;
}

int FakeLayer::copyFrameAreas(KolvenmarkRDPSession*, void* destination, size_t capacity, const KolvenmarkRDPRect* areas,
                              int count, int* width, int* height)
{
    if (picture.isNull())
        return 0;
    if (width)
        *width = picture.width();
    if (height)
        *height = picture.height();
    const size_t row = size_t(picture.width()) * 4;
    // Areas land at their place in a full-size picture, so even a tiny area needs room for the
    // whole of it.
    if (!destination || capacity < row * size_t(picture.height()))
        return -1;
    ++copies;
    for (int i = 0; i < count; ++i) {
        // Clipped to the picture: x -10 with width 30 becomes x 0 with width 20. An area wholly
        // outside turns empty and copies nothing.
        const QRect area = QRect(areas[i].x, areas[i].y, areas[i].width, areas[i].height).intersected(picture.rect());
        copiedPixels += qint64(area.width()) * area.height();
        // QRect::bottom() is the last row inside the area, hence <=.
        for (int y = area.top(); y <= area.bottom(); ++y)
            memcpy(static_cast<char*>(destination) + size_t(y) * row + size_t(area.left()) * 4,
                   picture.constScanLine(y) + size_t(area.left()) * 4, size_t(area.width()) * 4);
    }
    return 1;
}

std::optional<RDPCredentials> ScriptedPrompts::credentials(std::stop_token stop, const RDPCredentialQuestion& question)
{
    std::unique_lock guard(lock_);
    credentialQuestions_.push_back(question);
    ++waiting_;
    changed_.wait(guard, stop, [this] { return !credentialAnswers_.empty() || released_; });
    --waiting_;
    // A stop wins over a queued answer, which stays in the queue for the next question.
    if (stop.stop_requested()) {
        ++withdrawn_;
        return std::nullopt;
    }
    // Empty here means release() ended the wait; that counts as a cancelled prompt, not as a
    // withdrawn one.
    if (credentialAnswers_.empty())
        return std::nullopt;
    std::optional<RDPCredentials> answer = std::move(credentialAnswers_.front());
    credentialAnswers_.pop_front();
    return answer;
}

RDPCertificateAnswer ScriptedPrompts::certificate(std::stop_token stop, const RDPCertificateQuestion& question)
{
    std::unique_lock guard(lock_);
    certificateQuestions_.push_back(question);
    ++waiting_;
    changed_.wait(guard, stop, [this] { return !certificateAnswers_.empty() || released_; });
    --waiting_;
    if (stop.stop_requested()) {
        ++withdrawn_;
        return RDPCertificateAnswer::reject;
    }
    if (certificateAnswers_.empty())
        return RDPCertificateAnswer::reject;
    const RDPCertificateAnswer answer = certificateAnswers_.front();
    certificateAnswers_.pop_front();
    return answer;
}

void ScriptedPrompts::answerCredentials(RDPCredentials answer)
{
    std::lock_guard guard(lock_);
    credentialAnswers_.push_back(std::move(answer));
    changed_.notify_all();
}

void ScriptedPrompts::answerCredentialsCancelled()
{
    std::lock_guard guard(lock_);
    // A queued nullopt uses up one question, as a real answer would.
    credentialAnswers_.push_back(std::nullopt);
    changed_.notify_all();
}

void ScriptedPrompts::answerCertificate(RDPCertificateAnswer answer)
{
    std::lock_guard guard(lock_);
    certificateAnswers_.push_back(answer);
    changed_.notify_all();
}

void ScriptedPrompts::release()
{
    std::lock_guard guard(lock_);
    // Stays set: later questions no longer wait, though queued answers are still handed out first.
    released_ = true;
    changed_.notify_all();
}

int ScriptedPrompts::waiting() const
{
    std::lock_guard guard(lock_);
    return waiting_;
}

std::vector<RDPCredentialQuestion> ScriptedPrompts::credentialQuestions() const
{
    std::lock_guard guard(lock_);
    return credentialQuestions_;
}

std::vector<RDPCertificateQuestion> ScriptedPrompts::certificateQuestions() const
{
    std::lock_guard guard(lock_);
    return certificateQuestions_;
}

int ScriptedPrompts::withdrawn() const
{
    std::lock_guard guard(lock_);
    return withdrawn_;
}

} // namespace kol::test
