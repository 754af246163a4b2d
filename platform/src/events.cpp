// Events: one queue of inputs fed by a front end, the scripted front end
// with its small command language, the mouse button held (ButtonHold), the
// interruption of the events, the tick clock, Delay and Gestalt.
//
// The queue hands out low-level inputs (keys, presses, moves, releases, idle
// time, snapshots). High-level script commands, a click on an item or a drag
// of the title bar, are expanded when they are reached, against the windows
// on the screen at that moment.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "toolbox_internal.h"

namespace {

// Turns script text or a front end's input into a stream of low-level inputs, and keeps the tick
// clock that goes with it. A script is parsed whole before the queue is touched. NextInput then
// draws on pending first, next on the prelude and last on the front end, and passes what it takes
// from the latter two through Expand into pending. ButtonHold reads through the same NextInput and
// puts back what it had no use for. The queue and the globals below are shared without locks, so
// calls belong on one thread, apart from TBInterruptEvents, which only sets a flag.
struct Queue {
    std::unique_ptr<tb::FrontEnd> frontEnd;
    std::deque<tb::Input> pending; // expanded or pushed back, handed out first
    std::deque<tb::Input> prelude; // TBSetEventPrelude's, handed out before the front end's
    // A Point is built vertical first, so this is h 320, v 240; scripts write the horizontal
    // first.
    Point mouse{240, 320};
    // Set by NoteScriptRanOut; it stays set until TBClearScriptRanOut or a successful
    // TBSetEventScript.
    bool ranOut = false;
    std::string snapshotError;
};

Queue& TheQueue()
{
    static Queue queue;
    return queue;
}

// The scripted front end: a list of parsed commands, handed out in order.
class ScriptFrontEnd : public tb::FrontEnd {
public:
    void append(std::vector<tb::Input> inputs)
    {
        for (tb::Input& input : inputs)
            inputs_.push_back(std::move(input));
    }
    // Never waits: an empty list answers false at once. A later append makes it hand out inputs
    // again, so running out is not final.
    bool Next(tb::Input& input) override
    {
        if (inputs_.empty())
            return false;
        input = std::move(inputs_.front());
        inputs_.pop_front();
        return true;
    }

private:
    std::deque<tb::Input> inputs_;
};

// Does not own the front end, the queue does; SetFrontEnd clears this so that it never outlives
// the object it points to.
ScriptFrontEnd* gScript = nullptr; // the front end in use, when it is the scripted one

// Set by TBInterruptEvents, from a signal handler as well: a plain flag of
// the type a handler may write.
volatile std::sig_atomic_t gInterrupted = 0;

// When false, PassTicks moves the clock forward by gTickOffset instead of sleeping.
bool gSleeps = true;
// The sum of the ticks asked of Delay, whether or not they were slept.
int32_t gDelayed = 0;
int64_t gTickOffset = 0; // ticks passed without sleeping
int32_t gSystemVersion = 0x0755;
bool gGestaltFails = false;

// A null or zero-sized buffer drops the text; a text too long is cut to fit and still ends in a
// null byte. Success is reported as an empty message.
void PutMessage(char* message, size_t size, const std::string& text)
{
    if (message != nullptr && size > 0)
        std::snprintf(message, size, "%s", text.c_str());
}

// ---- The script's grammar ---------------------------------------------------

std::string Trim(const std::string& s)
{
    // The carriage return is stripped too, because getline leaves it on lines that end in CR LF.
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The whole string must be one number from lo to hi; on failure out keeps its former value.
bool ParseInt(const std::string& s, long lo, long hi, long& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a leftover value would
    // look like a failure.
    errno = 0;
    // Base 0 reads C notation: "16" and "0x10" both give 16, and a leading zero means octal, so
    // "010" gives 8.
    const long value = std::strtol(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != '\0' || value < lo || value > hi)
        return false;
    out = value;
    return true;
}

bool ParsePoint(const std::string& s, Point& out)
{
    const size_t comma = s.find(',');
    if (comma == std::string::npos)
        return false;
    long h = 0, v = 0;
    // A second comma is refused here: "1,2,3" leaves "2,3" for the vertical, which is not a whole
    // number.
    if (!ParseInt(Trim(s.substr(0, comma)), -32768, 32767, h) || !ParseInt(Trim(s.substr(comma + 1)), -32768, 32767, v))
        return false;
    // The text is H,V but a Point takes v first: "100,50" becomes v 50, h 100.
    out = Point{static_cast<int16_t>(v), static_cast<int16_t>(h)};
    return true;
}

// Takes modifiers joined by '+' and then one key, as in "cmd+shift+a". Names are matched in lower
// case only. input is filled in only on success, error only on failure.
bool ParseKey(const std::string& keyText, tb::Input& input, std::string& error)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // A '+' as the last character names the plus key itself.
    for (size_t i = 0; i < keyText.size(); ++i) {
        // A '+' separates only with text before it and something after it. "cmd++" splits at index
        // 3 into "cmd" and "+", while a lone "+" is not split at all.
        if (keyText[i] == '+' && i > start && i + 1 < keyText.size()) {
            parts.push_back(keyText.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(keyText.substr(start));
    uint16_t modifiers = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& m = parts[i];
        if (m == "cmd" || m == "command")
            modifiers |= cmdKey;
        else if (m == "shift")
            modifiers |= shiftKey;
        else if (m == "option" || m == "alt")
            modifiers |= optionKey;
        else if (m == "control" || m == "ctrl")
            modifiers |= controlKey;
        else {
            error = "unknown modifier '" + m + "' (cmd, shift, option or control)";
            return false;
        }
    }
    const std::string& key = parts.back();
    static const struct {
        const char* name;
        uint8_t code;
    } kNamed[] = {{"return", 0x0D}, {"enter", 0x03},     {"escape", 0x1B}, {"esc", 0x1B},  {"tab", 0x09},
                  {"space", 0x20},  {"period", 0x2E},    {"backspace", 0x08}, {"delete", 0x08}, {"left", 0x1C},
                  {"right", 0x1D},  {"up", 0x1E},        {"down", 0x1F}};
    long code = -1;
    for (const auto& named : kNamed)
        if (key == named.name)
            code = named.code;
    // Single characters stand for themselves and are tried before numbers, so "5" is the character
    // 5 and not code 5.
    if (code < 0 && key.size() == 1)
        code = static_cast<unsigned char>(key[0]);
    // Other codes need the 0x prefix and at least one digit, up to 0xFF.
    if (code < 0 && key.size() > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X') && !ParseInt(key, 0, 255, code))
        code = -1;
    if (code < 0) {
        error = "unknown key '" + key + "'";
        return false;
    }
    input.kind = tb::Input::Key;
    input.character = static_cast<uint8_t>(code);
    input.modifiers = modifiers;
    return true;
}

// Appends the inputs of one command to out, or returns false with the reason in error and nothing
// added. The first word is the verb; the trimmed remainder is its argument.
bool ParseCommand(const std::string& command, std::vector<tb::Input>& out, std::string& error)
{
    std::istringstream words(command);
    std::string verb;
    words >> verb;
    std::string rest;
    std::getline(words, rest);
    rest = Trim(rest);
    tb::Input input;
    if (verb == "key") {
        if (rest.empty() || rest.find(' ') != std::string::npos) {
            error = "key wants one key, such as 'key return' or 'key cmd+period'";
            return false;
        }
        if (!ParseKey(rest, input, error))
            return false;
        out.push_back(input);
        return true;
    }
    if (verb == "click") {
        // rfind from position 0 tests for a prefix. The blank after "item" is optional, since the
        // rest is trimmed before it is parsed.
        if (rest.rfind("item", 0) == 0) {
            long n = 0;
            if (!ParseInt(Trim(rest.substr(4)), 1, 255, n)) {
                error = "click item wants an item number from 1 to 255";
                return false;
            }
            // Only the number is stored. Whether the item exists is known when Expand reaches it,
            // as the window may not be open yet.
            input.kind = tb::Input::ClickItem;
            input.item = static_cast<int16_t>(n);
            out.push_back(input);
            return true;
        }
        Point where{};
        if (!ParsePoint(rest, where)) {
            error = "click wants 'item N' or a point 'H,V'";
            return false;
        }
        input.kind = tb::Input::MouseDown;
        input.where = where;
        out.push_back(input);
        // The vector holds copies, so the same input can be changed and added again as the release
        // at the same point.
        input.kind = tb::Input::MouseUp;
        out.push_back(input);
        return true;
    }
    if (verb == "press" || verb == "move" || verb == "release") {
        Point where{};
        if (!ParsePoint(rest, where)) {
            error = verb + " wants a point 'H,V'";
            return false;
        }
        input.kind = verb == "press" ? tb::Input::MouseDown : verb == "move" ? tb::Input::MouseMove : tb::Input::MouseUp;
        input.where = where;
        out.push_back(input);
        return true;
    }
    if (verb == "drag") {
        // The " to " tells the two forms apart: "10,20 to 30,40" is found at 5, giving "10,20"
        // before it and "30,40" from 9 on. Without it the argument is an offset.
        const size_t to = rest.find(" to ");
        if (to != std::string::npos) {
            Point from{}, dest{};
            if (!ParsePoint(Trim(rest.substr(0, to)), from) || !ParsePoint(Trim(rest.substr(to + 4)), dest)) {
                error = "drag wants 'DH,DV' or 'H,V to H2,V2'";
                return false;
            }
            input.kind = tb::Input::DragPoints;
            input.where = from;
            input.to = dest;
            out.push_back(input);
            return true;
        }
        Point offset{};
        if (!ParsePoint(rest, offset)) {
            error = "drag wants 'DH,DV' or 'H,V to H2,V2'";
            return false;
        }
        input.kind = tb::Input::DragTitle;
        // Here to holds a distance, not a place; Expand adds it to the middle of the title bar.
        input.to = offset;
        out.push_back(input);
        return true;
    }
    if (verb == "pause") {
        long ticks = 0;
        // At 60 ticks a second the upper bound is ten minutes.
        if (!ParseInt(rest, 0, 36000, ticks)) {
            error = "pause wants a number of ticks from 0 to 36000";
            return false;
        }
        input.kind = tb::Input::Idle;
        input.ticks = static_cast<int32_t>(ticks);
        out.push_back(input);
        return true;
    }
    if (verb == "snap") {
        if (rest.empty()) {
            error = "snap wants a file name";
            return false;
        }
        input.kind = tb::Input::Snapshot;
        // The whole remainder is the name, so it may contain blanks, but not ';' or '#', which
        // ParseScript has already cut at.
        input.path = rest;
        out.push_back(input);
        return true;
    }
    error = "unknown command '" + verb + "' (key, click, drag, press, move, release, pause or snap)";
    return false;
}

// Stops at the first bad command, with out still holding the commands before it. Callers therefore
// parse into a vector of their own and touch the queue only on success. A null script counts as an
// empty one.
bool ParseScript(const char* script, std::vector<tb::Input>& out, std::string& error)
{
    std::istringstream lines(script != nullptr ? script : "");
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // The comment is cut before the line is split, so a ';' after '#' starts no command. The
        // '#' and ';' keys themselves have to be given by code, as in "key 0x23".
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream commands(line);
        std::string command;
        while (std::getline(commands, command, ';')) {
            command = Trim(command);
            if (command.empty())
                continue;
            std::string what;
            if (!ParseCommand(command, out, what)) {
                error = "event script, line " + std::to_string(number) + ": '" + command + "': " + what;
                return false;
            }
        }
    }
    return true;
}

// The middle of a rectangle, as a global point of the window.
Point MiddleOf(const Rect& r, int originH, int originV)
{
    return Point{static_cast<int16_t>(originV + (r.top + r.bottom) / 2),
                 static_cast<int16_t>(originH + (r.left + r.right) / 2)};
}

// Adds a press, steps evenly spaced moves and a release. With steps at 0 the loop, and with it the
// division, is skipped and a plain click remains.
void Press(std::deque<tb::Input>& into, Point from, Point to, int steps)
{
    tb::Input input;
    input.kind = tb::Input::MouseDown;
    input.where = from;
    into.push_back(input);
    for (int k = 1; k <= steps; ++k) {
        input.kind = tb::Input::MouseMove;
        // Multiplying before dividing spreads the rounding and makes the last move land on the
        // target: a distance of 10 in 4 steps gives 2, 5, 7 and 10.
        input.where = Point{static_cast<int16_t>(from.v + (to.v - from.v) * k / steps),
                            static_cast<int16_t>(from.h + (to.h - from.h) * k / steps)};
        into.push_back(input);
    }
    input.kind = tb::Input::MouseUp;
    input.where = to;
    into.push_back(input);
}

// Expands a high-level input into pending low-level ones. An item or title
// bar that is not there gives nothing: the command is dropped with a notice.
void Expand(const tb::Input& input, std::deque<tb::Input>& into)
{
    TBWindow* front = tb::LiveWindow(TBFrontWindow());
    switch (input.kind) {
    case tb::Input::ClickItem: {
        if (front == nullptr || !front->isDialog || input.item < 1 ||
            static_cast<size_t>(input.item) > front->items.size()) {
            std::fprintf(stderr, "toolbox: event script: no item %d to click\n", input.item);
            return;
        }
        // Script items count from 1, the vector from 0. The box is relative to the window's
        // content, hence the content origin: a box from 10 to 70 in content starting at 100 is hit
        // at 140.
        const Point at = MiddleOf(front->items[static_cast<size_t>(input.item) - 1]->box, front->content.left,
                                  front->content.top);
        Press(into, at, at, 0);
        return;
    }
    case tb::Input::DragTitle: {
        // No front window gives an empty rectangle, so the one width test below covers both a
        // missing window and a missing bar.
        const Rect bar = front != nullptr ? tb::TitleBarRect(*front) : Rect{0, 0, 0, 0};
        if (bar.right <= bar.left) {
            std::fprintf(stderr, "toolbox: event script: the front window has no title bar to drag\n");
            return;
        }
        const Point from = MiddleOf(bar, 0, 0);
        // The offset counts from the bar's middle: from h 200, an offset of 40 moves through 210,
        // 220 and 230 to 240, and releases there.
        Press(into, from,
              Point{static_cast<int16_t>(from.v + input.to.v), static_cast<int16_t>(from.h + input.to.h)}, 4);
        return;
    }
    case tb::Input::DragPoints:
        Press(into, input.where, input.to, 4);
        return;
    case tb::Input::Idle: {
        // One null event for each tick of idle time, at least one.
        tb::Input tick;
        tick.kind = tb::Input::Idle;
        tick.ticks = 1;
        // Even "pause 0" hands out one idle input, and that input passes one tick.
        const int32_t count = input.ticks > 0 ? input.ticks : 1;
        for (int32_t k = 0; k < count; ++k)
            into.push_back(tick);
        return;
    }
    default:
        into.push_back(input);
        return;
    }
}

} // namespace

namespace tb {

// Replacing the front end destroys the former one, so its leftover expanded inputs and gScript go
// with it. The prelude is left alone and still comes out ahead of the new front end's inputs.
void SetFrontEnd(std::unique_ptr<FrontEnd> frontEnd)
{
    Queue& queue = TheQueue();
    queue.frontEnd = std::move(frontEnd);
    queue.pending.clear();
    gScript = nullptr;
}

void ShowScreen()
{
    if (Queue& queue = TheQueue(); queue.frontEnd)
        queue.frontEnd->Show();
}

bool EventsInterrupted()
{
    return gInterrupted != 0;
}

// Returns false when the events are interrupted, when there is no front end or when it has nothing
// more; input is then unchanged. It does not move the mouse location: whoever takes a mouse input
// does that, as stillDown does.
bool NextInput(Input& input)
{
    Queue& queue = TheQueue();
    if (EventsInterrupted())
        return false;
    // A loop, because Expand may add nothing for a command it drops; the next input is then
    // fetched instead of reporting the end.
    while (queue.pending.empty()) {
        Input next;
        // A front end waiting for input is woken by the signal that
        // interrupts the events; what it hands over then is not used.
        if (!queue.prelude.empty()) {
            next = std::move(queue.prelude.front());
            queue.prelude.pop_front();
        } else if (!queue.frontEnd || !queue.frontEnd->Next(next) || EventsInterrupted()) {
            return false;
        }
        Expand(next, queue.pending);
    }
    input = std::move(queue.pending.front());
    queue.pending.pop_front();
    // Time passes when the idle input is handed out, not when it is queued, so the clock keeps
    // step with the inputs around it.
    if (input.kind == Input::Idle)
        PassTicks(input.ticks);
    return true;
}

// Goes to the very front and is not expanded again, so it should be a low-level input. Several
// must be pushed back last one first to keep their order.
void PushBackInput(const Input& input)
{
    TheQueue().pending.push_front(input);
}

void NoteScriptRanOut()
{
    TheQueue().ranOut = true;
}

Point MouseLocation()
{
    return TheQueue().mouse;
}

void SetMouseLocation(Point where)
{
    TheQueue().mouse = where;
}

uint32_t Ticks()
{
    // The clock starts at the first call, not at the start of the program.
    static const auto start = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Microseconds are scaled to 60 ticks a second: 2,500,000 of them make 150 ticks.
    const int64_t ticks = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * 60 / 1000000;
    return static_cast<uint32_t>(ticks + gTickOffset);
}

void PassTicks(int32_t ticks)
{
    if (ticks <= 0)
        return;
    if (!gSleeps) {
        // Only the unslept way adds to the offset; after a real sleep the steady clock has moved
        // by itself, and adding would count the time twice.
        gTickOffset += ticks;
        return;
    }
    // Slept a tick at a time, so that a long pause ends as soon as the
    // events are interrupted.
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<int64_t>(ticks) * 1000000 / 60);
    while (!EventsInterrupted()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        // The last sleep is shortened to what is left, so the slices do not add up to more than
        // the time asked.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::microseconds(1000000 / 60)));
    }
}

ButtonHold::ButtonHold(Point where) : where_(where) {}

ButtonHold::~ButtonHold()
{
    // Walks backwards because each push goes to the front: kept A then B, it pushes B, then A, and
    // the queue hands out A, B again.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
        PushBackInput(*it);
}

// Each call takes inputs until one concerns the held button: a move, the release, a tick or a
// snapshot. A caller tracking the mouse can thus redraw after each step.
bool ButtonHold::stillDown()
{
    if (!down_)
        return false;
    Input input;
    for (;;) {
        if (!NextInput(input)) {
            // The hold ends so that a tracking loop cannot spin on an empty or interrupted queue.
            // released_ is not set here, which tells this end from a real release.
            down_ = false;
            return false;
        }
        switch (input.kind) {
        case Input::MouseMove:
        case Input::MouseDown: // the button is down already: only the place counts
            where_ = input.where;
            SetMouseLocation(where_);
            return true;
        case Input::MouseUp:
            where_ = input.where;
            SetMouseLocation(where_);
            down_ = false;
            released_ = true;
            return false;
        case Input::Idle:
            return true; // its ticks have passed in NextInput
        case Input::Snapshot:
            // Taken at once and not kept for later, so that the picture shows the screen while the
            // button is held.
            TakeScriptSnapshot(input.path);
            return true;
        default:
            // Other inputs, such as keys, wait in kept_ until the destructor returns them, and the
            // search goes on without reporting a step.
            kept_.push_back(input);
            continue;
        }
    }
}

void TakeScriptSnapshot(const std::string& path)
{
    char message[512];
    if (TBSnapshotPNG(path.c_str(), message, sizeof message) != noErr) {
        std::fprintf(stderr, "toolbox: %s\n", message);
        // A failure does not stop the script; a later failure replaces this text.
        TheQueue().snapshotError = message;
    }
}

} // namespace tb

extern "C" {

// A script that does not parse returns paramErr and leaves the front end in use and its remaining
// inputs as they were.
OSErr TBSetEventScript(const char* script, char* message, size_t messageSize)
{
    std::vector<tb::Input> inputs;
    std::string error;
    if (!ParseScript(script, inputs, error)) {
        PutMessage(message, messageSize, error);
        return paramErr;
    }
    auto frontEnd = std::make_unique<ScriptFrontEnd>();
    ScriptFrontEnd* raw = frontEnd.get();
    raw->append(std::move(inputs));
    tb::SetFrontEnd(std::move(frontEnd));
    // Must follow SetFrontEnd, which resets gScript to null; set earlier, the pointer would be
    // lost and TBAppendEventScript would replace the script instead of extending it.
    gScript = raw;
    Queue& queue = TheQueue();
    queue.ranOut = false;
    queue.snapshotError.clear();
    PutMessage(message, messageSize, "");
    return noErr;
}

// Adds behind the inputs still to come. When the front end in use is not a scripted one, it is
// replaced by a new script.
OSErr TBAppendEventScript(const char* script, char* message, size_t messageSize)
{
    if (gScript == nullptr)
        return TBSetEventScript(script, message, messageSize);
    std::vector<tb::Input> inputs;
    std::string error;
    if (!ParseScript(script, inputs, error)) {
        PutMessage(message, messageSize, error);
        return paramErr;
    }
    gScript->append(std::move(inputs));
    PutMessage(message, messageSize, "");
    return noErr;
}

// Replaces an earlier prelude; an empty script removes it. Inputs already in pending still come
// out before it.
OSErr TBSetEventPrelude(const char* script, char* message, size_t messageSize)
{
    std::vector<tb::Input> inputs;
    std::string error;
    if (!ParseScript(script, inputs, error)) {
        PutMessage(message, messageSize, error);
        return paramErr;
    }
    Queue& queue = TheQueue();
    queue.prelude.assign(std::make_move_iterator(inputs.begin()), std::make_move_iterator(inputs.end()));
    PutMessage(message, messageSize, "");
    return noErr;
}

Boolean TBScriptRanOut(void)
{
    return TheQueue().ranOut ? kTrue : kFalse;
}

void TBClearScriptRanOut(void)
{
    TheQueue().ranOut = false;
}

// The pointer leads into the queue's own string, so copy the text before another snapshot fails or
// a new script is set. It is empty when no failure is recorded.
const char* TBScriptSnapshotError(void)
{
    return TheQueue().snapshotError.c_str();
}

void TBInterruptEvents(void)
{
    gInterrupted = 1;
}

Boolean TBEventsInterrupted(void)
{
    return gInterrupted != 0 ? kTrue : kFalse;
}

// The interruption lasts until this is called: meanwhile NextInput hands out nothing and PassTicks
// does not sleep. Inputs already queued are kept and come out afterwards.
void TBClearEventInterrupt(void)
{
    gInterrupted = 0;
}

uint32_t TickCount(void)
{
    return tb::Ticks();
}

void Delay(int32_t numTicks, int32_t* finalTicks)
{
    if (numTicks > 0) {
        gDelayed += numTicks;
        // Shown before the wait, so that what was drawn so far is visible during it.
        tb::ShowScreen();
        tb::PassTicks(numTicks);
    }
    // Written even when numTicks is zero or negative, so such a call simply reads the clock.
    if (finalTicks != nullptr)
        *finalTicks = static_cast<int32_t>(tb::Ticks());
}

// Governs the idle ticks of scripts as well as Delay, since both go through PassTicks. When off,
// Delay(60) returns without waiting and the clock stands 60 ticks later.
void TBSetDelaySleeps(Boolean on)
{
    gSleeps = (on & 0xFF) != 0;
}

int32_t TBDelayedTicks(void)
{
    return gDelayed;
}

// Answers the one selector 'sysv', and not even that while TBSetGestaltFailure is on. On an error
// response is left unwritten; a null response just asks whether the selector is known.
OSErr Gestalt(OSType selector, int32_t* response)
{
    if (gGestaltFails || selector != TB_FOURCC('s', 'y', 's', 'v')) {
        return gestaltUndefSelectorErr;
    }
    if (response != nullptr)
        *response = gSystemVersion;
    return noErr;
}

void TBSetSystemVersion(int32_t version)
{
    gSystemVersion = version;
}

void TBSetGestaltFailure(Boolean on)
{
    gGestaltFails = (on & 0xFF) != 0;
}

} // extern "C"
