// The image data of a PNG file (the zlib stream its IDAT chunks carry) made
// on several threads, as pigz makes one gzip stream on many cores.
//
// The filtered rows (a filter-type byte, then the row's bytes) form one
// stream of rows x (rowBytes + 1) bytes, cut into pieces of a fixed size; a
// cut may fall inside a row. Each piece is filtered and deflated on its own:
// primed with the 32 KiB of filtered bytes before it as its dictionary, so
// that it may refer back as a single deflate would, and ended with a sync
// flush (the last with the end of the stream), so that the pieces joined in
// order form one raw deflate stream. The zlib header goes before the first,
// and the Adler-32 of the whole, combined from the pieces' own, after the
// last. A row's filter depends on that row and the one above it only, so a
// row two pieces share is filtered alike by both.
//
// The bytes made depend on the level, strategy, filtering and piece size,
// never on the number of threads or the order the rows come in. A piece is
// made as soon as its rows (with the row above its first and those its
// dictionary reaches back to) have come, so that a bottom-up image's last
// pieces are deflated while its first rows are still being read; the pieces
// are written in order. Rows are held only until the pieces that need them
// are made; at most a few pieces a thread are being made at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host {

struct PngDeflater;

struct PngDeflateSettings {
    int level = 6;              // zlib's 0 to 9
    int strategy = 0;           // zlib's Z_DEFAULT_STRATEGY, Z_FILTERED...
    int memLevel = 8;           // zlib's 1 to 9: the memory of its match finder (less for a small image)
    bool adaptiveFilters = true; // per row the filter of least sum of magnitudes; else filter None throughout
    std::size_t pieceBytes = std::size_t{256} << 10;
    int threads = 1;             // at most; 1: all in the caller's thread
};

class PngDeflatePool {
public:
    // Takes the stream's bytes in order, a piece's worth at a time (the data
    // of one IDAT chunk); false stops the stream.
    using Sink = std::function<bool(const uint8_t* data, std::size_t size)>;

    // An image of rows rows of rowBytes bytes, pixels of pixelBytes bytes
    // (what the filters look back by). A thread that cannot start leaves
    // fewer, down to none: then the caller's thread does the work.
    PngDeflatePool(const PngDeflateSettings& settings, std::size_t rowBytes, std::size_t pixelBytes, int64_t rows,
                   Sink sink);
    PngDeflatePool(const PngDeflatePool&) = delete;
    PngDeflatePool& operator=(const PngDeflatePool&) = delete;
    // Stops the threads, dropping what is in flight, and waits for them.
    ~PngDeflatePool();

    // Row y (rowBytes bytes, copied), the rows in any order; false when a
    // piece could not be made (error() says why), the sink refused one
    // (error() is empty), or y is outside the image or came before.
    bool addRow(int64_t y, const uint8_t* row);
    // Told the pieces written of all, as they are written; false stops the
    // stream.
    using Progress = std::function<bool(int64_t written, int64_t pieces)>;

    // After the last row: the pieces still in flight, in order, then the
    // check value. Rows that came out of order (a bottom-up image's, whose
    // pieces wait for its top band's) make this a step of its own: each
    // piece written is told to progress (when there is one), and the end.
    // False as for addRow, when rows are missing, or when progress said
    // stop (error() is "stopped").
    bool finish(const Progress& progress = nullptr);

    const std::string& error() const { return error_; }
    // The threads running beside the caller's (0 when it works alone).
    int threads() const { return static_cast<int>(workers_.size()); }

private:
    struct Piece;
    using Row = std::shared_ptr<const std::vector<uint8_t>>;

    void work();
    void make(Piece& piece, PngDeflater& d) const;
    bool dispatch(int64_t index);
    bool writeDone(bool wait);
    bool writePiece(Piece& piece);
    void stop();
    // The first and last image rows piece index needs: the row above its
    // first byte's row, and those its dictionary reaches back to.
    int64_t firstRowOf(int64_t index) const;
    int64_t lastRowOf(int64_t index) const;

    PngDeflateSettings settings_;
    std::size_t rowBytes_;
    std::size_t pixelBytes_;
    int64_t rows_;
    int64_t streamBytes_; // rows x (rowBytes + 1)
    int64_t pieces_;
    Sink sink_;

    // The caller's side: the rows that a piece not yet made needs, which
    // rows have come, how many rows each piece still waits for (-1 once
    // it is handed out), the pieces handed out and not yet written (by
    // index), the next to write, and the check value of those written.
    std::vector<Row> rowsHeld_;
    std::vector<bool> came_;
    std::vector<int32_t> waiting_;
    int64_t rowsIn_ = 0;
    int64_t lastRow_ = -1;
    bool inOrder_ = true;
    int64_t dispatched_ = 0;
    std::map<int64_t, std::shared_ptr<Piece>> inFlight_;
    int64_t nextWrite_ = 0;
    unsigned long adler_ = 1;
    std::string error_;
    bool failed_ = false;
    std::unique_ptr<PngDeflater> own_; // when no thread started

    // Shared with the threads, under mutex_.
    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable pieceDone_;
    std::deque<std::shared_ptr<Piece>> queue_;
    int busy_ = 0; // pieces handed to the threads and not yet made
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace host
