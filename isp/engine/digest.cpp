// MD5 digests of files and byte ranges, computed in process on every core
// and cached for the run: packing asks for the same chunks for the NAND and
// the eMMC script, and for a small partition its one chunk is the whole file.
//
// A request is read once: its range is cut into pieces (the chunks whose
// digests are wanted, or 2 MiB), and the pool digests the pieces on all
// cores.  The digest of the whole range is a single stream over the pieces
// in order: each piece is folded into it by whichever worker read it, as
// soon as the piece before it has been, so no piece is read twice and no
// worker keeps more than its own buffer.  A copy of the range (packing's
// image, an update file) is written from the same buffer.
#include "engine/digest.h"

#include "engine/aes.h"
#include "engine/md5_lanes.h"
#include "engine/work_pool.h"
#include "host/digest_cache.h"
#include "host/disk_sync.h"
#include "host/failure.h"
#include "host/files.h"
#include "host/partial_output.h"
#include "host/progress.h"
#include "isp.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

void digest_text(const unsigned char *digest, char *md5_text)
{
    for (int i = 0; i < 16; i++)
        snprintf(md5_text + 2 * i, 3, "%02x", digest[i]);
}

struct md5_context {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    md5_context() { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
    ~md5_context() { EVP_MD_CTX_free(ctx); }
    void add(const void *data, size_t length) { EVP_DigestUpdate(ctx, data, length); }
    void finish(char *md5_text)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        EVP_DigestFinal_ex(ctx, digest, nullptr);
        digest_text(digest, md5_text);
    }
};

// One read of a byte range of a file.
struct digest_stream {
    std::string path;
    bool identified = false;
    file_identity id;
    int fd = -1;
    bool range_wanted = false;  // the digest of the whole range
    digest_key range_key;
    md5_context range;
    int pieces_folded = 0;     // pieces added to `range` so far
    int piece_count = 0;
    bool failed = false;
    // The copy, when one is wanted: where the range's first byte goes.
    uint64_t range_start = 0;
    int copy_fd = -1;
    uint64_t copy_offset = 0;
    const char *copy_name = nullptr;
    const uint8_t *cipher_key = nullptr;
    int write_error = 0;       // errno of a failed write of the copy
    char md5[SIZE_MD5_TEXT] = "";
    std::mutex lock;
    std::condition_variable turn;
};

struct digest_piece {
    digest_stream *stream;
    int number;                // within its stream
    uint64_t offset;
    uint64_t length;           // 0 with to_end: up to the end of the file
    bool to_end;               // a file whose size says nothing (/proc)
    bool chunk_wanted;
    digest_key chunk_key;
    bool failed = false;
    char md5[SIZE_MD5_TEXT] = "";
};

// A file whose size says nothing about its content (/proc), read to its
// end straight into its stream's digest.
bool read_to_end(int fd, uint8_t *buffer, md5_context *digest)
{
    for (uint64_t offset = 0;;) {
        ssize_t n = pread(fd, buffer, POOL_BUFFER_SIZE, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        digest->add(buffer, n);
        offset += n;
    }
}

// Adds the piece to its stream's digest once the pieces before it are in.
void fold_into_range(digest_piece &piece, const uint8_t *data, bool read)
{
    digest_stream &stream = *piece.stream;
    std::unique_lock<std::mutex> hold(stream.lock);
    stream.turn.wait(hold, [&] { return stream.pieces_folded == piece.number; });
    if (!read)
        stream.failed = true;
    if (!stream.failed && !piece.to_end)
        stream.range.add(data, piece.length);
    if (++stream.pieces_folded == stream.piece_count && !stream.failed)
        stream.range.finish(stream.md5);
    stream.turn.notify_all();
}

// A job: consecutive pieces of one stream, read in one piece of the file.
// Pieces of one length whose chunk digests are wanted go side by side
// through the vector lanes.
struct digest_job {
    int first;
    int count;
};

// The jobs of one stream, taken in order.
struct stream_queue {
    std::vector<int> jobs;
    size_t next = 0;
    uint64_t bytes_left = 0;
    int workers = 0;           // workers on its jobs now
};

struct digest_work {
    std::vector<digest_piece> pieces;
    std::vector<digest_job> jobs;
    std::vector<stream_queue> queues;
    std::mutex lock;
};

void digest_chunks(digest_piece *pieces, int count, const uint8_t *buffer)
{
    if (count > 1) {
        const uint8_t *messages[MD5_LANES];
        uint8_t digests[MD5_LANES][16];
        for (int i = 0; i < count; i++)
            messages[i] = buffer + i * pieces[0].length;
        md5_lanes(messages, count, pieces[0].length, digests);
        for (int i = 0; i < count; i++)
            digest_text(digests[i], pieces[i].md5);
        return;
    }
    if (pieces[0].chunk_wanted) {
        md5_context chunk;
        chunk.add(buffer, pieces[0].length);
        chunk.finish(pieces[0].md5);
    }
}

uint64_t digest_job_run(void *context, int index, uint8_t *buffer)
{
    digest_work &work = *static_cast<digest_work *>(context);
    const digest_job &job = work.jobs[index];
    digest_piece *pieces = &work.pieces[job.first];
    digest_stream &stream = *pieces[0].stream;
    uint64_t length = 0;
    for (int i = 0; i < job.count; i++)
        length += pieces[i].length;
    const bool read = pieces[0].to_end
                          ? read_to_end(stream.fd, buffer, &stream.range)
                          : read_at(stream.fd, buffer, length, pieces[0].offset);
    if (read && !pieces[0].to_end)
        digest_chunks(pieces, job.count, buffer);
    uint64_t at = 0;
    for (int i = 0; i < job.count; i++) {
        pieces[i].failed = !read;
        if (stream.range_wanted)
            fold_into_range(pieces[i], buffer + at, read);
        at += pieces[i].length;
    }
    if (!read) {
        std::lock_guard<std::mutex> hold(stream.lock);
        stream.failed = true;
    }
    if (read && stream.copy_fd >= 0 && length > 0) {
        // Pieces start at whole chain runs from the range's start.
        if (stream.cipher_key)
            aes_cbc_encrypt_segments(stream.cipher_key, buffer, buffer, (uint32_t)length);
        const uint64_t target = stream.copy_offset + (pieces[0].offset - stream.range_start);
        if (!write_at(stream.copy_fd, buffer, length, target)) {
            std::lock_guard<std::mutex> hold(stream.lock);
            stream.write_error = errno ? errno : ENOSPC;
        } else {
            start_writeback(stream.copy_fd, target, length);
        }
    }
    return length;
}

// The next job for a worker that has just finished one of `*queue`: the
// next of the same stream, so that a stream's pieces are folded without
// waiting; else the next of the largest stream that no worker is on; else
// one of the largest stream left, beside the worker already on it.  -1 when
// none is left.
int next_job(digest_work &work, int *queue)
{
    std::lock_guard<std::mutex> hold(work.lock);
    std::vector<stream_queue> &queues = work.queues;
    if (*queue >= 0)
        queues[*queue].workers--;
    int chosen = -1;
    if (*queue >= 0 && queues[*queue].next < queues[*queue].jobs.size())
        chosen = *queue;
    for (int pass = 0; pass < 2 && chosen < 0; pass++)
        for (int q = 0; q < (int)queues.size(); q++)
            if (queues[q].next < queues[q].jobs.size() && (pass == 1 || queues[q].workers == 0) &&
                (chosen < 0 || queues[q].bytes_left > queues[chosen].bytes_left))
                chosen = q;
    *queue = chosen;
    if (chosen < 0)
        return -1;
    stream_queue &taken = queues[chosen];
    taken.workers++;
    const int job = taken.jobs[taken.next++];
    for (int i = 0; i < work.jobs[job].count; i++)
        taken.bytes_left -= work.pieces[work.jobs[job].first + i].length;
    return job;
}

void digest_worker(void *context, int, uint8_t *buffer)
{
    digest_work &work = *static_cast<digest_work *>(context);
    int queue = -1;
    for (int job; (job = next_job(work, &queue)) >= 0;)
        progress_advance(digest_job_run(&work, job, buffer));
}

// Up to MD5_LANES pieces of a stream go into one job when their chunk
// digests can share the lanes.
bool shares_lanes(const digest_piece &first, const digest_piece &next)
{
    return md5_lanes_available() && next.stream == first.stream && first.chunk_wanted &&
           next.chunk_wanted && next.length == first.length && first.length % 64 == 0;
}

// What one request stands for: the keys wanted from it and its pieces.
struct digest_plan {
    std::deque<digest_stream> streams;
    std::vector<digest_piece> pieces;
    std::set<digest_key> planned;
    digest_work work;

    bool wanted(const digest_key &key, const digest_stream &stream)
    {
        if (stream.identified && find_cached(key, stream.id))
            return false;
        return planned.insert(key).second;
    }

    // Returns false when the request is left for md5sum itself.
    bool add(const md5_request &request)
    {
        digest_stream &stream = streams.emplace_back();
        if (request.offset % 1024 != 0 || request.chunk > MAX_DIGEST_CHUNK) {
            stream.failed = true;
            return false;
        }
        stream.path = request.path;
        stream.copy_fd = request.copy_fd;
        stream.copy_offset = request.copy_offset;
        stream.copy_name = request.copy_name;
        stream.cipher_key = request.cipher_key;
        stream.identified = identify(request.path, &stream.id);
        stream.fd = open(request.path, O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (stream.fd < 0 || fstat(stream.fd, &st) != 0) {
            stream.failed = true;
            return false;
        }
        const bool whole = request.offset == 0 && request.size == 0;
        const uint64_t file_size = S_ISREG(st.st_mode) ? (uint64_t)st.st_size : 0;
        const uint64_t start = std::min<uint64_t>(request.offset, file_size);
        const uint64_t end = whole ? file_size
                                   : std::min<uint64_t>((uint64_t)request.offset + request.size,
                                                        file_size);
        stream.range_key = stream.identified
                               ? make_key(request.path, request.offset, request.size, stream.id)
                               : digest_key(request.path, request.offset, request.size);
        // Chunks past the end: md5sum digests what is there; a copy of them
        // can't be made.
        if ((request.chunk != 0 || request.copy_fd >= 0) && !whole &&
            (uint64_t)request.offset + request.size > file_size)
            return false;
        stream.range_start = start;
        stream.range_wanted = (request.chunk == 0 || request.with_range) &&
                              wanted(stream.range_key, stream);
        if (whole && (!S_ISREG(st.st_mode) || st.st_size == 0)) {
            // Its size says nothing about its content: read to the end.
            if (stream.range_wanted)
                pieces.push_back({&stream, 0, 0, 0, true, false, {}});
        } else {
            const uint64_t step = request.chunk ? request.chunk : POOL_BUFFER_SIZE;
            for (uint64_t at = start; at < end; at += step) {
                digest_piece piece{&stream, (int)(pieces.size()), at,
                                   std::min(step, end - at), false, false, {}};
                if (request.chunk) {
                    piece.chunk_key = make_key(request.path, (uint32_t)at,
                                               (uint32_t)piece.length, stream.id);
                    piece.chunk_wanted = piece.chunk_key != stream.range_key &&
                                         wanted(piece.chunk_key, stream);
                }
                pieces.push_back(piece);
            }
        }
        // Number the stream's pieces; drop those that nothing needs.
        int first = (int)pieces.size();
        while (first > 0 && pieces[first - 1].stream == &stream)
            first--;
        if (!stream.range_wanted && stream.copy_fd < 0)
            pieces.erase(std::remove_if(pieces.begin() + first, pieces.end(),
                                        [](const digest_piece &p) { return !p.chunk_wanted; }),
                         pieces.end());
        for (int i = first; i < (int)pieces.size(); i++)
            pieces[i].number = i - first;
        stream.piece_count = (int)pieces.size() - first;
        if (stream.range_wanted && stream.piece_count == 0)
            stream.range.finish(stream.md5);  // an empty range
        return true;
    }

    void queue_jobs_by_stream()
    {
        std::map<const digest_stream *, int> queue_of;
        for (int j = 0; j < (int)work.jobs.size(); j++) {
            const digest_job &job = work.jobs[j];
            const digest_stream *stream = work.pieces[job.first].stream;
            auto found = queue_of.find(stream);
            if (found == queue_of.end()) {
                found = queue_of.emplace(stream, (int)work.queues.size()).first;
                work.queues.emplace_back();
            }
            stream_queue &queue = work.queues[found->second];
            queue.jobs.push_back(j);
            for (int i = 0; i < job.count; i++)
                queue.bytes_left += work.pieces[job.first + i].length;
        }
    }

    void run()
    {
        work.pieces = std::move(pieces);
        std::vector<digest_piece> &all = work.pieces;
        for (int i = 0; i < (int)all.size();) {
            int count = 1;
            while (count < MD5_LANES && i + count < (int)all.size() &&
                   shares_lanes(all[i], all[i + count]))
                count++;
            work.jobs.push_back({i, count});
            i += count;
        }
        queue_jobs_by_stream();
        const bool copies = std::any_of(streams.begin(), streams.end(),
                                        [](const digest_stream &s) { return s.copy_fd >= 0; });
        // The cipher engine is chosen here, before the workers and the
        // flush thread start: they would disturb its timing, and a wrong
        // ISP_AES_ENGINE ends the run from this thread.
        if (std::any_of(streams.begin(), streams.end(),
                        [](const digest_stream &s) { return s.cipher_key != nullptr; }))
            aes_active_engine();
        if (copies)
            begin_background_flush();
        run_pool_workers((int)work.jobs.size(), MD5_LANES * (size_t)MAX_DIGEST_CHUNK,
                         digest_worker, &work);
        if (copies) {
            const std::map<int, int> failed_flushes = end_background_flush();
            for (digest_stream &stream : streams) {
                const auto failed = failed_flushes.find(stream.copy_fd);
                if (failed != failed_flushes.end() && !stream.write_error)
                    stream.write_error = failed->second;
            }
        }
        for (const digest_piece &piece : all)
            if (piece.chunk_wanted && !piece.failed && piece.stream->identified)
                remember(piece.chunk_key, piece.stream->id, piece.md5);
        for (digest_stream &stream : streams) {
            if (stream.range_wanted && !stream.failed && stream.identified)
                remember(stream.range_key, stream.id, stream.md5);
            if (stream.fd >= 0)
                close(stream.fd);
        }
    }
};

}  // namespace

// Why a digest could not be taken: the file can't be opened or read, or it
// ends before the range does.
static std::string digest_failure_reason(const char *path, uint32_t offset, uint32_t size,
                                         bool whole)
{
    char text[SIZE_FILE_PATH + 160];
    struct stat st;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        snprintf(text, sizeof text, "%s can't be read for its digest: %s", path,
                 strerror(errno));
        return text;
    }
    const bool stated = fstat(fd, &st) == 0;
    char byte;
    const ssize_t got = pread(fd, &byte, 1, whole ? 0 : offset);
    const int error = errno;
    close(fd);
    if (stated && S_ISDIR(st.st_mode))
        snprintf(text, sizeof text, "%s is a folder, not a file", path);
    else if (got < 0)
        snprintf(text, sizeof text, "%s can't be read for its digest: %s", path,
                 strerror(error));
    else if (!whole && stated && S_ISREG(st.st_mode) &&
             (uint64_t)offset + size > (uint64_t)st.st_size)
        snprintf(text, sizeof text, "%s ends at byte %llu, before the end of the range "
                 "of 0x%x bytes at 0x%x whose digest is needed", path,
                 (unsigned long long)st.st_size, size, offset);
    else
        snprintf(text, sizeof text, "%s can't be read whole for its digest", path);
    return text;
}

int md5sum(const char *path, uint32_t offset, uint32_t size, char *md5_text)
{
    file_identity id;
    const bool identified = identify(path, &id);
    const digest_key key = identified ? make_key(path, offset, size, id)
                                      : digest_key(path, offset, size);
    const bool whole = std::get<1>(key) == 0 && std::get<2>(key) == 0;
    if (identified) {
        if (const cached_digest *hit = find_cached(key, id)) {
            memcpy(md5_text, hit->md5, SIZE_MD5_TEXT);
            return 0;
        }
    }
    if (!whole && offset % 1024 != 0)
        isp_fail_because(396, "the digest of %s was asked from offset %u, which is "
                         "not a multiple of 1024", path, offset);
    digest_plan plan;
    const md5_request request = {path, offset, size};
    const bool planned = plan.add(request);
    if (planned)
        plan.run();
    digest_stream &stream = plan.streams.front();
    if (!planned || stream.failed) {  // can't be read, or ends early
        const std::string why = digest_failure_reason(path, offset, size, whole);
        isp_fail_because(whole ? 387 : 415, "%s", why.c_str());
    }
    snprintf(md5_text, SIZE_MD5_TEXT, "%s", stream.md5);
    return 0;
}

void md5_of_bytes(const void *data, size_t length, char *md5_text)
{
    md5_context digest;
    digest.add(data, length);
    digest.finish(md5_text);
}

void md5sum_prefetch(const struct md5_request *requests, int count)
{
    digest_plan plan;
    std::vector<bool> planned;
    for (int i = 0; i < count; i++)
        planned.push_back(plan.add(requests[i]));
    plan.run();
    for (int i = 0; i < count; i++) {
        const md5_request &request = requests[i];
        const digest_stream &stream = plan.streams[i];
        if (request.copy_fd < 0)
            continue;
        if (!planned[i] || stream.failed) {
            const bool whole = request.offset == 0 && request.size == 0;
            const std::string why = digest_failure_reason(request.path, request.offset,
                                                          request.size, whole);
            isp_fail_because(whole ? 387 : 415, "%s", why.c_str());
        }
        if (stream.write_error && request.cipher_key)
            isp_fail_because(310, "the encrypted data can't be written into %s: %s",
                             name_for_messages(request.copy_name).c_str(),
                             strerror(stream.write_error));
        if (stream.write_error)
            fail_cant_write(name_for_messages(request.copy_name).c_str(),
                            stream.write_error);
    }
}
