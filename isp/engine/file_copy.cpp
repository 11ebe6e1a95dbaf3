// Copies of byte ranges between files without passing the data through the
// tool where the kernel can move them (copy_file_range).
#include "engine/file_copy.h"

#include "engine/work_pool.h"
#include "host/failure.h"
#include "host/files.h"
#include "host/partial_output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Large copies are cut into pieces so that all workers share them.
constexpr uint64_t COPY_PIECE_SIZE = 0x800000;

enum class copy_failure { none, read, ended_early, write };

struct copy_piece {
    int copy;          // index into the copies
    uint64_t offset;   // from the start of the copy
    uint64_t length;
    copy_failure failure;
    int error;         // errno of a failed read or write
};

struct copy_run {
    const file_copy *copies;
    std::vector<int> source_fds;
    std::vector<int> target_fds;
    std::vector<copy_piece> pieces;
};

// The rest of a piece through the worker's buffer, for file systems that
// can't copy between each other.
void copy_through_buffer(int source, int target, uint64_t in, uint64_t out,
                         uint64_t left, uint8_t *buffer, bool may_end_early,
                         copy_piece *piece)
{
    while (left > 0) {
        size_t want = left < POOL_BUFFER_SIZE ? (size_t)left : POOL_BUFFER_SIZE;
        ssize_t n = pread(source, buffer, want, (off_t)in);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *piece = {piece->copy, piece->offset, piece->length, copy_failure::read, errno};
            return;
        }
        if (n == 0) {
            if (!may_end_early)
                piece->failure = copy_failure::ended_early;
            return;
        }
        if (!write_at(target, buffer, (size_t)n, out)) {
            *piece = {piece->copy, piece->offset, piece->length, copy_failure::write, errno};
            return;
        }
        in += n;
        out += n;
        left -= n;
    }
}

uint64_t copy_piece_job(void *context, int index, uint8_t *buffer)
{
    copy_run &run = *static_cast<copy_run *>(context);
    copy_piece &piece = run.pieces[index];
    const file_copy &copy = run.copies[piece.copy];
    const int source = run.source_fds[piece.copy];
    const int target = run.target_fds[piece.copy];
    off_t in = (off_t)(copy.source_offset + piece.offset);
    off_t out = (off_t)(copy.target_offset + piece.offset);
    uint64_t left = piece.length;
    while (left > 0) {
        ssize_t n = copy_file_range(source, &in, target, &out, left, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The read and write calls tell which side failed.
            copy_through_buffer(source, target, in, out, left, buffer,
                                copy.may_end_early, &piece);
            break;
        }
        if (n == 0) {
            if (!copy.may_end_early)
                piece.failure = copy_failure::ended_early;
            break;
        }
        left -= n;
    }
    return piece.length;
}

void report_copy_failure(const file_copy &copy, const copy_piece &piece)
{
    switch (piece.failure) {
    case copy_failure::read:
        isp_fail_msg("Error: can't read %s: %s\n", copy.source, strerror(piece.error));
    case copy_failure::ended_early:
        isp_fail_msg("Error: %s ends before byte %llu; it is shorter than its "
                     "header or size says.\n", copy.source,
                     (unsigned long long)(copy.source_offset + copy.size));
    case copy_failure::write:
        fail_cant_write(name_for_messages(copy.target).c_str(), piece.error);
    case copy_failure::none:
        break;
    }
}

// A copy into a file that a later copy of the list makes anew: written one
// after the other, only the last would remain, so the earlier ones are left
// out rather than run side by side into the same file.  (An image may name
// two partitions alike, or one "xboot0".)
bool replaced_later(const file_copy *copies, int count, int index)
{
    if (copies[index].target_fd >= 0)
        return false;
    for (int later = index + 1; later < count; later++)
        if (copies[later].target_fd < 0 && strcmp(copies[later].target, copies[index].target) == 0)
            return true;
    return false;
}

}  // namespace

void copy_files(const struct file_copy *copies, int count)
{
    copy_run run;
    run.copies = copies;
    for (int i = 0; i < count; i++) {
        const file_copy &copy = copies[i];
        if (replaced_later(copies, count, i)) {
            run.source_fds.push_back(-1);
            run.target_fds.push_back(-1);
            continue;
        }
        int source = open(copy.source, O_RDONLY | O_CLOEXEC);
        if (source < 0)
            isp_fail_msg("Error: can't read %s: %s\n", copy.source, strerror(errno));
        run.source_fds.push_back(source);
        int target = copy.target_fd;
        if (target < 0)
            target = open(copy.target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (target < 0) {
            const int error = errno;
            isp_fail_msg("Error: can't create %s: %s\n",
                         name_for_messages(copy.target).c_str(), strerror(error));
        }
        run.target_fds.push_back(target);
        for (uint64_t at = 0; at < copy.size; at += COPY_PIECE_SIZE) {
            uint64_t left = copy.size - at;
            run.pieces.push_back({i, at, left < COPY_PIECE_SIZE ? left : COPY_PIECE_SIZE,
                                  copy_failure::none, 0});
        }
    }
    run_pool_jobs((int)run.pieces.size(), POOL_BUFFER_SIZE, copy_piece_job, &run);
    for (const copy_piece &piece : run.pieces)
        report_copy_failure(copies[piece.copy], piece);
    for (int i = 0; i < count; i++) {
        if (run.source_fds[i] < 0)
            continue;
        close(run.source_fds[i]);
        if (copies[i].target_fd < 0)
            close_output(run.target_fds[i], copies[i].target);
    }
}

uint64_t bytes_to_copy(const struct file_copy *copies, int count)
{
    uint64_t total = 0;
    for (int i = 0; i < count; i++)
        if (!replaced_later(copies, count, i))
            total += copies[i].size;
    return total;
}
