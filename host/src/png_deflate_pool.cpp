#include "png_deflate_pool.h"

#include "host/png_encoding.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <new>
#include <system_error>

namespace host {

namespace {

// How far back deflate may refer: the dictionary each piece is primed with.
constexpr int64_t kWindowBytes = 32768;

// Filter types of the PNG format.
enum : uint8_t { kFilterNone = 0, kFilterSub = 1, kFilterUp = 2, kFilterAverage = 3, kFilterPaeth = 4 };

uint8_t Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// The row filtered by type into out; above is the row above it, zeros for
// the first. Returns the sum of the filtered bytes taken as signed, the
// measure by which libpng and the peers pick a row's filter.
uint64_t FilterAs(uint8_t type, const uint8_t* row, const uint8_t* above, std::size_t n, std::size_t bpp,
                  uint8_t* out)
{
    const std::size_t lead = std::min(bpp, n);
    switch (type) {
    case kFilterNone:
        std::memcpy(out, row, n);
        break;
    case kFilterSub:
        std::memcpy(out, row, lead);
        for (std::size_t i = lead; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
        break;
    case kFilterUp:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - above[i]);
        break;
    case kFilterAverage:
        for (std::size_t i = 0; i < lead; ++i)
            out[i] = static_cast<uint8_t>(row[i] - (above[i] >> 1));
        for (std::size_t i = lead; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + above[i]) >> 1));
        break;
    default:
        for (std::size_t i = 0; i < lead; ++i)
            out[i] = static_cast<uint8_t>(row[i] - above[i]);
        for (std::size_t i = lead; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - Paeth(row[i - bpp], above[i], above[i - bpp]));
        break;
    }
    uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<uint64_t>(out[i] < 128 ? out[i] : 256 - out[i]);
    return sum;
}

// The zlib header for level: a 32 KiB window, deflate, the level's class.
void ZlibHeader(int level, uint8_t* out)
{
    const unsigned flevel = level < 2 ? 0u : level < 6 ? 1u : level == 6 ? 2u : 3u;
    unsigned header = (0x78u << 8) | (flevel << 6);
    header += 31u - header % 31u;
    out[0] = static_cast<uint8_t>(header >> 8);
    out[1] = static_cast<uint8_t>(header & 0xFF);
}

// The signals a worker leaves to the other threads: all that can be held
// off, so that an interruption reaches the thread that waits on the output.
sigset_t WorkerSignals()
{
    sigset_t set;
    sigfillset(&set);
    for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigdelset(&set, s);
    return set;
}

} // namespace

// One piece of the stream: the filtered bytes begin to end, the rows they
// come from (with the row above the first, for the filters), and once done
// its deflated bytes and their check value.
struct PngDeflatePool::Piece {
    int64_t index = 0;
    int64_t begin = 0;
    int64_t end = 0;
    int64_t firstRow = 0; // rows[0]'s image row
    std::vector<Row> rows;
    std::vector<uint8_t> out;
    unsigned long adler = 1;
    bool done = false;
    bool failed = false;
};

// What a thread deflates with, kept from piece to piece.
struct PngDeflater {
    z_stream z{};
    bool ready = false;
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> trial[5];
    std::vector<uint8_t> rowOut;

    ~PngDeflater()
    {
        if (ready)
            deflateEnd(&z);
    }
};

namespace {

// The filtered row y (filter byte, then rowBytes bytes) into out.
void FilterRow(const PngDeflateSettings& settings, const uint8_t* row, const uint8_t* above, std::size_t n,
               std::size_t bpp, PngDeflater& d, uint8_t* out)
{
    if (!settings.adaptiveFilters) {
        out[0] = kFilterNone;
        std::memcpy(out + 1, row, n);
        return;
    }
    if (above == nullptr) {
        // The first row: Up and Paeth come to None and Sub, Average to half
        // a Sub; libpng tries them all the same, and so does this.
        d.rowOut.assign(n, 0);
        above = d.rowOut.data();
    }
    uint8_t best = kFilterNone;
    uint64_t bestSum = UINT64_MAX;
    for (uint8_t t = kFilterNone; t <= kFilterPaeth; ++t) {
        d.trial[t].resize(n);
        const uint64_t sum = FilterAs(t, row, above, n, bpp, d.trial[t].data());
        if (sum < bestSum) {
            bestSum = sum;
            best = t;
        }
    }
    out[0] = best;
    std::memcpy(out + 1, d.trial[best].data(), n);
}

} // namespace

PngDeflatePool::PngDeflatePool(const PngDeflateSettings& settings, std::size_t rowBytes, std::size_t pixelBytes,
                               int64_t rows, Sink sink)
    : settings_(settings), rowBytes_(rowBytes), pixelBytes_(pixelBytes), rows_(rows),
      streamBytes_(rows * static_cast<int64_t>(rowBytes + 1)), sink_(std::move(sink))
{
    // A piece of at most a gigabyte, so that its sizes fit zlib's counts.
    settings_.pieceBytes = std::clamp<std::size_t>(settings_.pieceBytes, 1, std::size_t{1} << 30);
    const auto piece = static_cast<int64_t>(settings_.pieceBytes);
    pieces_ = (streamBytes_ + piece - 1) / piece;
    // A small image's stream needs no match finder of more slots than
    // twice its bytes: each slot is set up (zeroed) for every image, and a
    // batch of small files spent a tenth of its page faults there. The
    // files come out no larger (500 small files: 0.2 % smaller).
    while (settings_.memLevel > 6 && streamBytes_ <= (int64_t{1} << (settings_.memLevel + 6)))
        --settings_.memLevel;
    rowsHeld_.resize(static_cast<std::size_t>(rows_));
    came_.assign(static_cast<std::size_t>(rows_), false);
    waiting_.resize(static_cast<std::size_t>(pieces_));
    for (int64_t p = 0; p < pieces_; ++p)
        waiting_[static_cast<std::size_t>(p)] = static_cast<int32_t>(lastRowOf(p) - firstRowOf(p) + 1);
    // A thread of its own only when there is more than one piece to share.
    const int want = pieces_ > 1 ? std::max(settings_.threads, 1) : 1;
    if (want > 1) {
        workers_.reserve(static_cast<std::size_t>(want));
        const sigset_t held = WorkerSignals();
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &held, &before);
        for (int i = 0; i < want; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break; // no more threads (EAGAIN, a process limit): the rest share the work
            } catch (const std::bad_alloc&) {
                break;
            }
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    if (workers_.empty())
        own_ = std::make_unique<PngDeflater>();
}

PngDeflatePool::~PngDeflatePool()
{
    stop();
}

void PngDeflatePool::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    workReady_.notify_all();
    for (std::thread& t : workers_)
        t.join();
    workers_.clear();
}

void PngDeflatePool::make(Piece& piece, PngDeflater& d) const
{
    try {
        const int64_t rowStream = static_cast<int64_t>(rowBytes_) + 1;
        const int64_t from = std::max<int64_t>(0, piece.begin - kWindowBytes);
        const int64_t firstNeeded = from / rowStream;
        const int64_t lastNeeded = (piece.end - 1) / rowStream;
        d.filtered.resize(static_cast<std::size_t>(piece.end - from));
        std::vector<uint8_t> partial;
        for (int64_t y = firstNeeded; y <= lastNeeded; ++y) {
            const uint8_t* row = piece.rows[static_cast<std::size_t>(y - piece.firstRow)]->data();
            const uint8_t* above =
                y > 0 ? piece.rows[static_cast<std::size_t>(y - 1 - piece.firstRow)]->data() : nullptr;
            const int64_t start = y * rowStream;
            const int64_t lo = std::max(start, from);
            const int64_t hi = std::min(start + rowStream, piece.end);
            if (lo == start && hi == start + rowStream) {
                FilterRow(settings_, row, above, rowBytes_, pixelBytes_, d,
                          d.filtered.data() + static_cast<std::size_t>(start - from));
            } else {
                partial.resize(static_cast<std::size_t>(rowStream));
                FilterRow(settings_, row, above, rowBytes_, pixelBytes_, d, partial.data());
                std::memcpy(d.filtered.data() + static_cast<std::size_t>(lo - from),
                            partial.data() + static_cast<std::size_t>(lo - start), static_cast<std::size_t>(hi - lo));
            }
        }
        if (!d.ready) {
            if (deflateInit2(&d.z, settings_.level, Z_DEFLATED, -15, settings_.memLevel, settings_.strategy) != Z_OK) {
                piece.failed = true;
                return;
            }
            d.ready = true;
        } else if (deflateReset(&d.z) != Z_OK) {
            piece.failed = true;
            return;
        }
        const auto dictionary = static_cast<uInt>(piece.begin - from);
        if (dictionary > 0 && deflateSetDictionary(&d.z, d.filtered.data(), dictionary) != Z_OK) {
            piece.failed = true;
            return;
        }
        const auto length = static_cast<uInt>(piece.end - piece.begin);
        const uint8_t* input = d.filtered.data() + dictionary;
        // The first piece starts with the zlib header; room is left for it.
        const std::size_t lead = piece.index == 0 ? 2 : 0;
        piece.out.resize(lead + deflateBound(&d.z, length) + 16);
        if (lead > 0)
            ZlibHeader(settings_.level, piece.out.data());
        d.z.next_in = const_cast<Bytef*>(input);
        d.z.avail_in = length;
        const bool last = piece.end == streamBytes_;
        std::size_t written = lead;
        for (;;) {
            d.z.next_out = piece.out.data() + written;
            d.z.avail_out = static_cast<uInt>(piece.out.size() - written);
            const int result = deflate(&d.z, last ? Z_FINISH : Z_SYNC_FLUSH);
            written = piece.out.size() - d.z.avail_out;
            if (result == Z_STREAM_END || (!last && result == Z_OK && d.z.avail_out > 0))
                break;
            if (result != Z_OK && result != Z_BUF_ERROR) {
                piece.failed = true;
                return;
            }
            piece.out.resize(piece.out.size() * 2);
        }
        piece.out.resize(written);
        // Data deflate cannot shrink (noise) costs less stored: blocks of at
        // most 65535 bytes, 5 bytes of header each, byte-aligned as the end
        // of the piece before is.
        const std::size_t storedBytes = length + 5 * (length / 65535 + 1);
        if (written - lead > storedBytes) {
            piece.out.resize(lead + storedBytes);
            uint8_t* at = piece.out.data() + lead;
            uInt left = length;
            const uint8_t* source = input;
            do {
                const uInt n = std::min<uInt>(left, 65535);
                const bool final = last && n == left;
                *at++ = final ? 1 : 0;
                *at++ = static_cast<uint8_t>(n & 0xFF);
                *at++ = static_cast<uint8_t>(n >> 8);
                *at++ = static_cast<uint8_t>(~n & 0xFF);
                *at++ = static_cast<uint8_t>((~n >> 8) & 0xFF);
                std::memcpy(at, source, n);
                at += n;
                source += n;
                left -= n;
            } while (left > 0);
            piece.out.resize(static_cast<std::size_t>(at - piece.out.data()));
        }
        piece.adler = adler32(adler32(0, nullptr, 0), input, length);
        // The rows go as soon as the piece is made.
        piece.rows.clear();
        piece.rows.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        piece.failed = true;
    }
}

void PngDeflatePool::work()
{
    PngDeflater d;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workReady_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        std::shared_ptr<Piece> piece = queue_.front();
        queue_.pop_front();
        lock.unlock();
        make(*piece, d);
        lock.lock();
        piece->done = true;
        --busy_;
        pieceDone_.notify_all();
    }
}

bool PngDeflatePool::writePiece(Piece& piece)
{
    if (piece.failed) {
        error_ = "out of memory";
        return false;
    }
    adler_ = adler32_combine(adler_, piece.adler, static_cast<z_off_t>(piece.end - piece.begin));
    if (piece.end == streamBytes_) {
        const uint8_t check[4] = {static_cast<uint8_t>(adler_ >> 24), static_cast<uint8_t>(adler_ >> 16),
                                  static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
        piece.out.insert(piece.out.end(), check, check + 4);
    }
    const bool written = sink_(piece.out.data(), piece.out.size());
    piece.out.clear();
    piece.out.shrink_to_fit();
    return written;
}

int64_t PngDeflatePool::firstRowOf(int64_t index) const
{
    const int64_t rowStream = static_cast<int64_t>(rowBytes_) + 1;
    const int64_t from = std::max<int64_t>(0, index * static_cast<int64_t>(settings_.pieceBytes) - kWindowBytes);
    return std::max<int64_t>(0, from / rowStream - 1);
}

int64_t PngDeflatePool::lastRowOf(int64_t index) const
{
    const int64_t rowStream = static_cast<int64_t>(rowBytes_) + 1;
    const int64_t end = std::min(streamBytes_, (index + 1) * static_cast<int64_t>(settings_.pieceBytes));
    return (end - 1) / rowStream;
}

// Writes the pieces that are done from the next one to write on, in order;
// with wait, waits for the next one at least (it has been handed out).
bool PngDeflatePool::writeDone(bool wait)
{
    for (;;) {
        const auto next = inFlight_.find(nextWrite_);
        if (next == inFlight_.end())
            return true;
        std::shared_ptr<Piece> front = next->second;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (wait)
                pieceDone_.wait(lock, [&front] { return front->done; });
            else if (!front->done)
                return true;
        }
        inFlight_.erase(next);
        ++nextWrite_;
        wait = false;
        if (!writePiece(*front)) {
            failed_ = true;
            return false;
        }
    }
}

// Hands out piece index, whose rows have all come, then lets go of the rows
// that no piece still to be handed out needs.
bool PngDeflatePool::dispatch(int64_t index)
{
    const int64_t rowStream = static_cast<int64_t>(rowBytes_) + 1;
    const auto size = static_cast<int64_t>(settings_.pieceBytes);
    // A few pieces a thread being made: enough that none waits for work,
    // few enough that the rows held stay a small multiple of a piece's.
    const int most = static_cast<int>(workers_.size()) * 2 + 1;
    if (!workers_.empty()) {
        std::unique_lock<std::mutex> lock(mutex_);
        pieceDone_.wait(lock, [this, most] { return busy_ < most; });
    }
    if (!writeDone(false))
        return false;
    auto piece = std::make_shared<Piece>();
    piece->index = index;
    piece->begin = index * size;
    piece->end = std::min(streamBytes_, piece->begin + size);
    piece->firstRow = firstRowOf(index);
    const int64_t lastRow = lastRowOf(index);
    for (int64_t y = piece->firstRow; y <= lastRow; ++y)
        piece->rows.push_back(rowsHeld_[static_cast<std::size_t>(y)]);
    waiting_[static_cast<std::size_t>(index)] = -1;
    ++dispatched_;
    // A row goes once every piece that needs it is handed out: those from
    // the one its first byte lies in, while their reach begins at or above it.
    for (int64_t y = piece->firstRow; y <= lastRow; ++y) {
        bool needed = false;
        for (int64_t p = y * rowStream / size; p < pieces_ && firstRowOf(p) <= y && !needed; ++p)
            needed = waiting_[static_cast<std::size_t>(p)] >= 0;
        if (!needed)
            rowsHeld_[static_cast<std::size_t>(y)].reset();
    }
    if (workers_.empty()) {
        make(*piece, *own_);
        piece->done = true;
        inFlight_.emplace(index, std::move(piece));
        return true;
    }
    inFlight_.emplace(index, piece);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(piece));
        ++busy_;
    }
    workReady_.notify_one();
    return true;
}

bool PngDeflatePool::addRow(int64_t y, const uint8_t* row)
{
    if (failed_)
        return false;
    if (y < 0 || y >= rows_ || came_[static_cast<std::size_t>(y)]) {
        error_ = y < 0 || y >= rows_ ? "a row outside the image" : "a row given twice";
        failed_ = true;
        return false;
    }
    try {
        rowsHeld_[static_cast<std::size_t>(y)] = std::make_shared<const std::vector<uint8_t>>(row, row + rowBytes_);
        came_[static_cast<std::size_t>(y)] = true;
        ++rowsIn_;
        inOrder_ = inOrder_ && y > lastRow_;
        lastRow_ = y;
        // The pieces that need this row: from the one its first byte lies
        // in, while their reach begins at or above it.
        const int64_t rowStream = static_cast<int64_t>(rowBytes_) + 1;
        const auto size = static_cast<int64_t>(settings_.pieceBytes);
        for (int64_t p = y * rowStream / size; p < pieces_ && firstRowOf(p) <= y; ++p) {
            int32_t& waiting = waiting_[static_cast<std::size_t>(p)];
            if (waiting > 0 && --waiting == 0 && !dispatch(p))
                return false;
        }
    } catch (const std::bad_alloc&) {
        error_ = "out of memory";
        failed_ = true;
        return false;
    }
    return writeDone(false);
}

bool PngDeflatePool::finish(const Progress& progress)
{
    if (failed_)
        return false;
    if (rowsIn_ != rows_ || dispatched_ != pieces_) {
        error_ = "rows are missing";
        failed_ = true;
        return false;
    }
    const bool told = progress && !inOrder_;
    if (told && nextWrite_ == pieces_ && !progress(pieces_, pieces_)) {
        error_ = "stopped";
        failed_ = true;
        return false;
    }
    while (nextWrite_ < pieces_) {
        if (!writeDone(true))
            return false;
        if (told && !progress(nextWrite_, pieces_)) {
            error_ = "stopped";
            failed_ = true;
            return false;
        }
    }
    stop();
    return true;
}

} // namespace host

namespace host {

namespace {

std::mutex gEncodingMutex;
PngEncoding gEncoding;

} // namespace

void SetPngEncoding(const PngEncoding& encoding)
{
    std::lock_guard<std::mutex> lock(gEncodingMutex);
    gEncoding = encoding;
}

PngEncoding CurrentPngEncoding()
{
    std::lock_guard<std::mutex> lock(gEncodingMutex);
    return gEncoding;
}

int UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

} // namespace host
