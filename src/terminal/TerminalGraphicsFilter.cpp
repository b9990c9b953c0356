/*
 * Runs a state machine over terminal output and cuts out escape strings that carry graphics or
 * clipboard data. filter copies plain text and control-sequence parameters in bulk and gives the
 * other bytes to step, which hands them to stepEsc after an ESC and to stepHeader at the start of
 * a DCS, OSC or APC string. There they are held until classify can judge the string, then released
 * or discarded through startDrop. outputOpen_ links the states: it records that an unfinished
 * sequence has already been sent, and is false whenever the mode returns to Ground.
 */
#include "terminal/TerminalGraphicsFilter.h"

#include <array>
#include <cstring>

namespace kol {

namespace {

constexpr unsigned char BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B, DEL = 0x7F, ST = 0x9C;

bool isIntroducer8(unsigned char b)
{
    // The one-byte C1 forms of DCS, SOS, OSC, PM and APC; the 8-bit CSI, 0x9B, is not one of them.
    return b == 0x90 || b == 0x98 || b == 0x9D || b == 0x9E || b == 0x9F;
}

// Compared with the payload after its leading zeros. The semicolon in 52; keeps other numbers
// apart: 520; stops matching at its third digit and passes.
constexpr std::array<std::string_view, 3> oscTargets = {"1337;File", "1337;MultipartFile", "52;"};

} // namespace

TerminalGraphicsFilter::Verdict TerminalGraphicsFilter::classify(Kind kind, std::string_view held)
{
    std::string_view body = held.size() >= 2 ? held.substr(2) : std::string_view();
    switch (kind) {
    case Kind::Dcs:
        // Parameters and control bytes do not decide, the first other byte does: ESC P 0;1q is
        // dropped at the q, while ESC P $q passes at the $.
        for (unsigned char b : body) {
            if (b < 0x20 || b == DEL || (b >= 0x30 && b <= 0x3F))
                continue;
            return b == 'q' ? Verdict::Drop : Verdict::Pass;
        }
        return Verdict::Undecided;
    case Kind::Apc:
        for (unsigned char b : body) {
            if (b < 0x20 || b == DEL)
                continue;
            return b == 'G' ? Verdict::Drop : Verdict::Pass;
        }
        return Verdict::Undecided;
    case Kind::Osc: {
        std::string payload;
        for (unsigned char b : body)
            if (b >= 0x20 && b != DEL)
                payload.push_back(char(b));
        if (payload.empty())
            return Verdict::Undecided;
        // Zeros padding the number are skipped, so 0052; counts as 52;. Nine or more end the wait
        // with a drop instead of leaving the string undecided.
        size_t zeros = 0;
        while (zeros < payload.size() && payload[zeros] == '0')
            ++zeros;
        if (zeros > 8)
            return Verdict::Drop;
        std::string_view rest = std::string_view(payload).substr(zeros);
        if (rest.empty())
            return Verdict::Undecided;
        for (std::string_view target : oscTargets) {
            if (rest.substr(0, target.size()) == target)
                return Verdict::Drop;
            // What has come so far may still grow into this target: 1337;F waits, while 1337;X
            // fails every prefix test and passes.
            if (target.substr(0, rest.size()) == rest)
                return Verdict::Undecided;
        }
        return Verdict::Pass;
    }
    case Kind::Sos:
        return Verdict::Pass;
    }
    return Verdict::Pass;
}

std::string TerminalGraphicsFilter::filter(std::string_view chunk)
{
    std::string out;
    out.reserve(chunk.size());
    const char* data = chunk.data();
    size_t n = chunk.size();
    size_t i = 0;
    while (i < n) {
        if (mode_ == Mode::Ground) {
            const void* hit = std::memchr(data + i, ESC, n - i);
            if (!hit) {
                out.append(data + i, n - i);
                break;
            }
            size_t at = size_t(static_cast<const char*>(hit) - data);
            out.append(data + i, at - i);
            // The ESC is withheld until a later byte shows what it starts. If the chunk ends here,
            // the mode alone carries that ESC into the next call.
            mode_ = Mode::Esc;
            i = at + 1;
            continue;
        }
        if (mode_ == Mode::Control) {
            // The parameter and intermediate bytes of a control sequence pass as they are, at once.
            const unsigned char last = csi_ ? 0x3F : 0x2F;
            size_t end = i;
            while (end < n && static_cast<unsigned char>(data[end]) >= 0x20 && static_cast<unsigned char>(data[end]) <= last)
                ++end;
            if (end > i) {
                out.append(data + i, end - i);
                i = end;
                continue;
            }
        }
        step(static_cast<unsigned char>(data[i]), out);
        ++i;
    }
    return out;
}

void TerminalGraphicsFilter::step(unsigned char b, std::string& out)
{
    switch (mode_) {
    case Mode::Ground:
        if (b == ESC)
            mode_ = Mode::Esc;
        else
            out.push_back(char(b));
        return;
    case Mode::Esc:
        stepEsc(b, out);
        return;
    case Mode::Control:
        if (b == CAN || b == SUB) {
            out.push_back(char(b));
            mode_ = Mode::Ground;
        } else if (b == ESC) {
            outputOpen_ = true; // the sequence stays unfinished in the output
            mode_ = Mode::Esc;
        } else if (isIntroducer8(b)) {
            // discarded
        } else if (b == ST) {
            out.push_back(char(b));
            mode_ = Mode::Ground;
        } else if (csi_ ? (b >= 0x40 && b <= 0x7E) : (b >= 0x30 && b <= 0x7E)) {
            out.push_back(char(b));
            mode_ = Mode::Ground;
        } else {
            out.push_back(char(b));
        }
        return;
    case Mode::Header:
        stepHeader(b, out);
        return;
    case Mode::String:
        if (b == BEL) {
            out.push_back(char(b));
            // BEL closes an OSC, APC or SOS string here, but in a DCS string it is content and the
            // mode stays.
            if (kind_ != Kind::Dcs)
                mode_ = Mode::Ground;
        } else if (b == CAN || b == SUB || b == ST) {
            out.push_back(char(b));
            mode_ = Mode::Ground;
        } else if (isIntroducer8(b)) {
            // discarded
        } else if (b == ESC) {
            outputOpen_ = true; // the string stays unterminated in the output
            mode_ = Mode::Esc;
        } else {
            out.push_back(char(b));
        }
        return;
    case Mode::Drop:
        if (sawEsc_) {
            sawEsc_ = false;
            if (b == '\\') {
                mode_ = Mode::Ground;
            } else {
                // The ESC that interrupted the dropped string begins a new sequence. The mode is
                // set first because stepEsc leaves it alone for DEL, another ESC and controls such
                // as CR.
                mode_ = Mode::Esc;
                stepEsc(b, out);
            }
            return;
        }
        if (b == BEL) {
            if (kind_ != Kind::Dcs)
                mode_ = Mode::Ground;
        } else if (b == CAN || b == SUB || b == ST) {
            mode_ = Mode::Ground;
        } else if (b == ESC) {
            sawEsc_ = true;
        }
        return;
    }
}

void TerminalGraphicsFilter::stepEsc(unsigned char b, std::string& out)
{
    auto emitEsc = [&out](unsigned char next) {
        out.push_back(char(ESC));
        out.push_back(char(next));
    };
    if (b == ESC) {
        // The first ESC goes out and the second takes its place as the pending one, so ESC ESC P
        // is still seen as a DCS start.
        out.push_back(char(ESC));
        outputOpen_ = true; // a lone ESC in the output
    } else if (b == CAN || b == SUB) {
        emitEsc(b);
        outputOpen_ = false;
        mode_ = Mode::Ground;
    } else if (b == 'P' || b == ']' || b == '_') {
        // Nothing reaches the output yet. outputOpen_ keeps its value, because startDrop must know
        // whether something unfinished came before this introducer.
        held_.assign({char(ESC), char(b)});
        kind_ = b == 'P' ? Kind::Dcs : b == ']' ? Kind::Osc : Kind::Apc;
        mode_ = Mode::Header;
    } else if (b == 'X' || b == '^') {
        emitEsc(b);
        outputOpen_ = false;
        kind_ = Kind::Sos;
        mode_ = Mode::String;
    } else if (b == '[') {
        emitEsc(b);
        outputOpen_ = false;
        csi_ = true;
        mode_ = Mode::Control;
    } else if (b >= 0x20 && b <= 0x2F) {
        emitEsc(b);
        outputOpen_ = false;
        csi_ = false;
        mode_ = Mode::Control;
    } else if (isIntroducer8(b)) {
        // Both vanish; an unfinished sequence in the output is cancelled so the text that
        // follows cannot complete it.
        if (outputOpen_)
            out.push_back(char(CAN));
        outputOpen_ = false;
        mode_ = Mode::Ground;
    } else if (b < 0x20) {
        out.push_back(char(b)); // the ESC stays pending
    } else if (b == DEL) {
        // dropped; the ESC stays pending
    } else {
        emitEsc(b);
        outputOpen_ = false;
        mode_ = Mode::Ground;
    }
}

void TerminalGraphicsFilter::startDrop(std::string& out)
{
    // Whatever the output left unfinished before this sequence (a lone ESC, an unterminated
    // string or header) is cancelled, so the bytes after the dropped sequence cannot join it
    // into a sequence of the kind this filter removes.
    if (outputOpen_)
        out.push_back(char(CAN));
    outputOpen_ = false;
    // The held bytes go, introducer included. kind_ stays, since Drop needs it to judge a BEL.
    held_.clear();
    sawEsc_ = false;
    mode_ = Mode::Drop;
}

void TerminalGraphicsFilter::stepHeader(unsigned char b, std::string& out)
{
    auto flush = [this, &out] {
        out.append(held_);
        held_.clear();
    };
    // A string that ends before a verdict never spelled out a removed kind, so it goes out whole
    // with its terminator. A BEL in a DCS header is held like other bytes.
    if ((b == BEL && kind_ != Kind::Dcs) || b == CAN || b == SUB || b == ST) {
        flush();
        out.push_back(char(b));
        outputOpen_ = false;
        mode_ = Mode::Ground;
        return;
    }
    if (isIntroducer8(b)) {
        startDrop(out);
        return;
    }
    if (b == ESC) {
        flush();
        outputOpen_ = true; // an undecided header passed unterminated
        mode_ = Mode::Esc;
        return;
    }
    held_.push_back(char(b));
    switch (classify(kind_, held_)) {
    case Verdict::Drop:
        startDrop(out);
        break;
    case Verdict::Pass:
        flush();
        outputOpen_ = false;
        mode_ = Mode::String;
        break;
    case Verdict::Undecided:
        // held_ includes the two introducer bytes, so the 33rd byte without a verdict drops the
        // string. This bounds what is kept between chunks.
        if (held_.size() > maxHeader)
            startDrop(out);
        break;
    }
}

} // namespace kol
