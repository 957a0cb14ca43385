// The file layer of the connector, which the tools share: how a writer or a
// reader of the exchange waits out what passes, and its opens, whole reads
// and writes, moves, removals and locks, each on the platform layer's calls.
// Plain C-style code; each source file that includes it keeps its own
// account of the call under way (start_call).
#pragma once

#include <string.h>

#include "device_names.h"
#include "file_policy.h"
#include "work_names.h"
#include "platform/platform.h"

// Waiting out what passes.
//
// Other programs open the exchange's files at any moment: an on-access
// scanner or an indexer opens each new or changed file right after it is
// closed, a sync or backup client reads it, the practice application polls
// the exchange INI file. While one of them holds a file, Windows refuses to
// open, move, replace or remove it: ERROR_SHARING_VIOLATION or
// ERROR_LOCK_VIOLATION, or ERROR_ACCESS_DENIED for a file that is being
// replaced or removed while held. On a network share, where many practices
// keep the exchange, a connection that drops and comes back fails a call
// with ERROR_NETNAME_DELETED, ERROR_SEM_TIMEOUT, ERROR_DEV_NOT_EXIST,
// ERROR_NETWORK_UNREACHABLE or ERROR_UNEXP_NET_ERR, and a file written
// across the drop must be written again whole. These pass within
// milliseconds or seconds, so an open, move or removal that meets one is
// tried again after growing delays (25 ms, 50 ms, ... up to ten times, about
// 1.4 s), as robust Windows software does, and a whole write (open, write,
// flush) is made again from its open.
//
// What does not pass with time is answered at once: access denied on a
// read-only, hidden or system file, a folder or a device, or on a name where
// nothing stands (the folder lets this user change files but not create
// them), a missing folder, a full disk, a device name.
//
// Every export that touches a file starts the account of its call, from
// which every wait of the call draws: the waits of its opens, moves and
// removals, the lock's, a recovery's and an undo's. The account counts the
// time since the call began, by the system's clock, so that it holds however
// long the system's own sleeps and calls take: no wait starts that would end
// past two seconds into the call, or past three for the undo of a store
// that failed, so that a neighbour that used up the store's share does not
// stop the undo. A call that meets what passes thus gives up about three
// seconds after it began, whatever it meets.

enum {
    RETRY_TRIES = 10,
    RETRY_DELAY_MS = 25, // the nth wait is n times this
    CALL_WAIT_MS = 3000, // what one call of the host may wait in all
    UNDO_SHARE_MS = 1000, // the last part of it, which only an undo may wait
    LOCK_WAIT_MS = 10,   // how often a writer looks whether another let the lock go
};

static DWORD call_began; // when the call under way began, by GetTickCount
static DWORD wait_limit; // how long after that its waits may end by now

// Starts the waiting account of the host's call.
static inline void start_call(void)
{
    call_began = GetTickCount();
    wait_limit = CALL_WAIT_MS - UNDO_SHARE_MS;
}

// Opens the last share of the call's account, for the undo of a store.
static inline void wait_for_undo(void)
{
    wait_limit = CALL_WAIT_MS;
}

// Waits `delay` milliseconds when the call's account still allows it.
// Returns 1 when it waited.
static inline int spend(DWORD delay)
{
    if (GetTickCount() - call_began + delay > wait_limit)
        return 0;
    if (delay != 0)
        Sleep(delay);
    return 1;
}

// Returns 1 for the errors of a network share that a reconnect cures.
static inline int network_failure(DWORD error)
{
    return error == ERROR_NETNAME_DELETED || error == ERROR_SEM_TIMEOUT || error == ERROR_DEV_NOT_EXIST ||
           error == ERROR_NETWORK_UNREACHABLE || error == ERROR_UNEXP_NET_ERR;
}

enum failure_course { PASSES_NOT, PASSES_AT_ONCE, PASSES_WITH_TIME };

// Returns whether access denied on `path` may pass: PASSES_WITH_TIME when
// a plain file stands there (held while it is replaced or removed) or the
// system cannot say now (a file whose removal is pending reads so), or when
// there is no name; PASSES_AT_ONCE when nothing stands there, so that the
// folder refused to create it, unless a removal that was pending ended
// between the failure and the look, which a second try at once tells;
// PASSES_NOT for a name a writer may not replace.
static inline failure_course access_may_pass(const char *path)
{
    if (path == NULL)
        return PASSES_WITH_TIME;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & KEPT_ATTRIBUTES) == 0 ? PASSES_WITH_TIME : PASSES_NOT;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PASSES_AT_ONCE : PASSES_WITH_TIME;
}

// Returns whether the failure `error` of an operation on `path` (and
// `other`, the second name of a move) passes, as access_may_pass answers.
static inline failure_course failure_passes(DWORD error, const char *path, const char *other)
{
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || network_failure(error))
        return PASSES_WITH_TIME;
    if (error != ERROR_ACCESS_DENIED)
        return PASSES_NOT;
    failure_course first = access_may_pass(path);
    failure_course second = other != NULL ? access_may_pass(other) : PASSES_WITH_TIME;
    return first < second ? first : second;
}

// Waits `delay` milliseconds before the next try, counted in *tries, and
// returns 1, when tries are left and the call's account allows the wait;
// returns 0 otherwise.
static inline int try_again(int *tries, DWORD delay)
{
    if (*tries >= RETRY_TRIES || !spend(delay))
        return 0;
    ++*tries;
    return 1;
}

// Waits before the next try of something that may pass, counted in *tries,
// and returns 1, when the call's account allows another try; returns 0
// otherwise.
static inline int wait_again(int *tries)
{
    return try_again(tries, RETRY_DELAY_MS * (DWORD)(*tries + 1));
}

// Called when an operation on `path` (and `other`, the second name of a
// move) has just failed: waits before the next try and returns 1 when the
// failure may pass and the call's account allows another try, counted in
// *tries; returns 0 otherwise, with the failure's error still the last one.
static inline int wait_out(int *tries, const char *path, const char *other)
{
    DWORD error = GetLastError();
    failure_course passes = failure_passes(error, path, other);
    DWORD delay = passes == PASSES_WITH_TIME ? RETRY_DELAY_MS * (DWORD)(*tries + 1) : 0;
    if (passes == PASSES_NOT || !try_again(tries, delay)) {
        SetLastError(error);
        return 0;
    }
    return 1;
}

// Called when a whole read or write of `path` (from its open) has failed
// with `error`: returns 1 when a network share failed it and the call's
// account allows making it again, after the wait; 0 otherwise, with `error`
// the last error.
static inline int redo_whole(int *tries, DWORD error, const char *path)
{
    SetLastError(error);
    return network_failure(error) && wait_out(tries, path, NULL);
}

// Opens `path` as CreateFileA does, once, and only a plain file: a device
// name is never opened, and a handle that is no plain file's is closed
// again; both answer ERROR_INVALID_NAME.
static inline HANDLE open_once(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    if (path != NULL && is_device_name(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = CreateFileA(path, access, share, NULL, disposition, flags, NULL);
    if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// Opens `path` as CreateFileA does, waiting out what passes.
static inline HANDLE open_file(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    for (int tries = 0;;) {
        HANDLE file = open_once(path, access, share, disposition, flags);
        if (file != INVALID_HANDLE_VALUE || !wait_out(&tries, path, NULL))
            return file;
    }
}

// Opens `path` for reading, sharing it with other readers only, waiting out
// what passes.
static inline HANDLE open_read(const char *path)
{
    return open_file(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

// Returns 1 when `path` names a file that can be opened for reading, waiting
// out what passes, or a file that stands there and that another program
// still holds when the wait is over: it is there all the same.
static inline int file_there(const char *path)
{
    HANDLE file = open_read(path);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return 1;
    }
    DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION && error != ERROR_ACCESS_DENIED)
        return 0;
    DWORD attributes = GetFileAttributesA(path);
    const DWORD no_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & no_file) == 0;
}

enum name_look { NAME_FREE, NAME_TAKEN, NAME_UNKNOWN };

// Returns whether something stands at `path`: NAME_TAKEN, with its
// attributes in *attributes, NAME_FREE when the system says there is no such
// file, NAME_UNKNOWN when it could not look or the name is a device's. A
// network share's failure to answer is waited out. A writer decides on the
// first two only.
static inline name_look name_attributes(const char *path, DWORD *attributes)
{
    *attributes = INVALID_FILE_ATTRIBUTES;
    if (is_device_name(path))
        return NAME_UNKNOWN;
    for (int tries = 0;;) {
        *attributes = GetFileAttributesA(path);
        if (*attributes != INVALID_FILE_ATTRIBUTES)
            return NAME_TAKEN;
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return NAME_FREE;
        if (!network_failure(error) || !wait_out(&tries, path, NULL))
            return NAME_UNKNOWN;
    }
}

// Returns whether something stands at `path`, as name_attributes does.
static inline name_look name_state(const char *path)
{
    DWORD attributes;
    return name_attributes(path, &attributes);
}

// Returns 1 when something (a file or a folder) stands at `path`; a name
// the system could not look at counts as not taken.
static inline int name_taken(const char *path)
{
    return name_state(path) == NAME_TAKEN;
}

// Forms in `out` the nth removal name beside `path` (work_names.h).
static inline void removal_name(char *out, const char *path, int n)
{
    char ending[4];
    removal_ending(ending, n);
    sibling(out, path, ending);
}

enum read_outcome { READ_DONE, READ_NO_BLOCK, READ_FAILED, READ_UNOPENED };

// Reads the whole of an open file into a new block one byte longer than the
// file, ended by a zero byte, and stores the block or null in *block. Returns
// READ_NO_BLOCK when the size plus one does not fit a 32-bit block or the
// block cannot be allocated, READ_FAILED when the file's bytes could not all
// be read (the block is then released), READ_DONE otherwise.
static inline read_outcome read_whole(HANDLE file, char **block, DWORD *length)
{
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    *block = NULL;
    if (high != 0 || size == INVALID_FILE_SIZE)
        return READ_NO_BLOCK;
    char *bytes = (char *)LocalAlloc(LMEM_FIXED, size + 1);
    if (bytes == NULL)
        return READ_NO_BLOCK;
    DWORD done = 0;
    if (size != 0 && (!ReadFile(file, bytes, size, &done, NULL) || done != size)) {
        LocalFree(bytes);
        return READ_FAILED;
    }
    bytes[size] = 0;
    *block = bytes;
    if (length != NULL)
        *length = size;
    return READ_DONE;
}

// Reads the file at `path` into a new block as read_whole does, and unless
// `written` is null its last write time, waiting out what passes: a read
// that a network share fails is made again from the open. A time that
// cannot be taken otherwise reads as 0, which is no file's. Returns
// READ_DONE, READ_NO_BLOCK, READ_FAILED (the block then null) or
// READ_UNOPENED when the file could not be opened (the block untouched);
// the last error tells why.
static inline read_outcome read_path(const char *path, char **block, DWORD *length, FILETIME *written)
{
    for (int tries = 0;;) {
        HANDLE file = open_read(path);
        if (file == INVALID_HANDLE_VALUE)
            return READ_UNOPENED;
        read_outcome read = read_whole(file, block, length);
        int timed = read != READ_DONE || written == NULL || GetFileTime(file, NULL, NULL, written);
        DWORD error = GetLastError();
        CloseHandle(file);
        if (read != READ_FAILED && timed)
            return read;
        if (redo_whole(&tries, error, path)) {
            if (*block != NULL)
                LocalFree(*block);
            continue;
        }
        if (!timed)
            memset(written, 0, sizeof *written);
        return read;
    }
}

// Reads the file at `path` into a new block as read_path does; a missing
// file reads as the empty text. Returns 1 when the block holds the file.
static inline int read_file_text(const char *path, char **block, DWORD *length)
{
    read_outcome read = read_path(path, block, length, NULL);
    if (read == READ_DONE)
        return 1;
    if (read != READ_UNOPENED || name_state(path) != NAME_FREE)
        return 0;
    *block = (char *)LocalAlloc(LMEM_FIXED, 1);
    if (*block == NULL)
        return 0;
    **block = 0;
    *length = 0;
    return 1;
}

// Writes `size` bytes into the file `path`, created anew and shared with
// nobody while it is written, gives it `time` as its three file times unless
// `time` is null, flushes it to the disk and closes it. A write or flush
// that a network share fails is made again whole, from the open. Returns 1
// when every byte was written, the times set and the file flushed, 0
// otherwise.
static inline int write_whole(const char *path, const void *bytes, DWORD size, const FILETIME *time)
{
    for (int tries = 0;;) {
        HANDLE file = open_file(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
        if (file == INVALID_HANDLE_VALUE)
            return 0;
        DWORD done = 0;
        int ok = size == 0 || (WriteFile(file, bytes, size, &done, NULL) && done == size);
        if (ok && time != NULL)
            ok = SetFileTime(file, time, time, time);
        if (ok)
            ok = FlushFileBuffers(file);
        DWORD error = GetLastError();
        if (!CloseHandle(file) && ok) {
            ok = 0;
            error = GetLastError();
        }
        if (ok)
            return 1;
        if (!redo_whole(&tries, error, path))
            return 0;
    }
}

enum {
    MOVE_REPLACE = MOVEFILE_REPLACE_EXISTING,
    // The move is on the disk when the call returns, and so is every earlier
    // move and removal in the folder.
    MOVE_DURABLE = MOVEFILE_WRITE_THROUGH,
};

// Moves the file `from` to `to` with the MOVE_ flags, waiting out what
// passes; a device name is never moved. Returns 1 when done.
static inline int move_file(const char *from, const char *to, DWORD flags)
{
    if (is_device_name(from) || is_device_name(to))
        return 0;
    for (int tries = 0;;) {
        if (MoveFileExA(from, to, flags))
            return 1;
        if (!wait_out(&tries, from, to))
            return 0;
    }
}

// Clears the CLEARED_ATTRIBUTES of the file at `name`, one of the
// connector's own names, whose attributes are `attributes`
// (INVALID_FILE_ATTRIBUTES when they could not be had): a folder keeps its
// own. Returns 0 when the system refused to clear them.
static inline int clear_attributes(const char *name, DWORD attributes)
{
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (attributes & CLEARED_ATTRIBUTES) == 0)
        return 1;
    return SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL) != 0;
}

// Removes the file at `name`, one of the connector's own names, clearing
// the attributes that would keep it, and answers 1 when the name is free.
static inline int delete_own(const char *name)
{
    if (is_device_name(name))
        return 0;
    clear_attributes(name, GetFileAttributesA(name));
    DeleteFileA(name);
    return name_state(name) == NAME_FREE;
}

enum {
    REMOVE_DURABLE = 1, // the name is free on the disk when the removal returns
};

// Moves the file at `path` to a free removal name (passing over those that
// something holds, clearing those that a crash left) and removes it there.
// Each removal name is tried at once, and looked at only when the move finds
// something standing there. With `wait`, what passes is waited out. Returns
// 1 when `path` is free; 0 when the file could not be moved.
static inline int move_to_removal_name(const char *path, DWORD flags, int wait)
{
    char slot[MAX_PATH];
    for (int i = 0; i < REMOVAL_NAMES; i++) {
        removal_name(slot, path, i);
        int tries = 0;
        int cleared = 0;
        int moved;
        int taken = 0;
        for (;;) {
            if ((moved = MoveFileExA(path, slot, flags)) != 0)
                break;
            DWORD error = GetLastError();
            // A file that a crash left there is cleared, once; one that
            // something holds is passed over.
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
                taken = 1;
                if (!cleared && delete_own(slot)) {
                    cleared = 1;
                    continue;
                }
                break;
            }
            // Access denied is not waited out here: the removal where the
            // file stands, which follows, waits for it as a removal does.
            if (error == ERROR_ACCESS_DENIED || !wait || !wait_out(&tries, path, slot))
                break;
        }
        if (moved) {
            // The name is free; a file that stays under the removal name is
            // cleared by a later removal or session.
            for (tries = 0; !DeleteFileA(slot) && wait_out(&tries, slot, NULL);)
                ;
            return 1;
        }
        // Only a removal name that something holds (a removal still pending
        // answers access denied) is passed over.
        if (!taken && !name_taken(slot))
            return 0;
    }
    return 0;
}

// Removes the file at `path`, one of the connector's own names, and returns 1
// once the name is free, waiting out what passes. A removal alone does not
// free a name: a program that holds the file open sharing its deletion (an
// indexer, a sync client) keeps the name standing until it lets go, and
// Windows then refuses every open or move of it. So the file first moves to
// a removal name (work_names.h), which frees `path` at once, and is removed
// there; a removal name that something else still holds is passed over, one
// that a crash left is cleared on the way. A read-only, hidden or system file
// loses those attributes first. A folder (or a device) is not the
// connector's to remove: the answer is 0 at once. A file that cannot be moved (every removal name
// taken, or a failure) is removed where it stands, which counts only once its
// name is free. With REMOVE_DURABLE the move is written through, and a
// removal that could not be made so answers 0; otherwise the removal is not
// durable by itself, and what depends on it follows a durable step.
static inline int remove_name(const char *path, int how)
{
    if (is_device_name(path))
        return 0;
    DWORD attributes;
    name_look name = name_attributes(path, &attributes);
    if (name == NAME_FREE)
        return 1;
    if (name == NAME_TAKEN && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (name == NAME_TAKEN && !clear_attributes(path, attributes))
        return 0;
    // A name the system could not look at is removed where it stands.
    if (name == NAME_TAKEN && move_to_removal_name(path, how == REMOVE_DURABLE ? MOVE_DURABLE : 0, 1))
        return 1;
    // The file could not be moved: it is removed where it stands, which
    // counts once its name is free, but is on the disk only when a later
    // step syncs the folder.
    for (int tries = 0; !DeleteFileA(path) && wait_out(&tries, path, NULL);)
        ;
    return name_state(path) == NAME_FREE && how != REMOVE_DURABLE;
}

// Removes the file at `path` as remove_name does, not durably.
static inline int remove_file(const char *path)
{
    return remove_name(path, 0);
}

// Returns 1 when something stands under one of the removal names of `path`.
static inline int removal_left(const char *path)
{
    char slot[MAX_PATH];
    for (int i = 0; i < REMOVAL_NAMES; i++) {
        removal_name(slot, path, i);
        if (name_taken(slot))
            return 1;
    }
    return 0;
}

// Clears what a crash left under the removal names of `path`; a name that
// something still holds, or a folder, is left.
static inline void clear_removal_names(const char *path)
{
    char slot[MAX_PATH];
    for (int i = 0; i < REMOVAL_NAMES; i++) {
        removal_name(slot, path, i);
        if (name_taken(slot))
            delete_own(slot);
    }
}

// Replaces the file `path` whole with `bytes`: they go to the work file
// `work` first, flushed, which takes the file's place by a durable move only
// once it is complete. Two syncs, each needed: without the flush a power cut
// could keep the move and lose the bytes, leaving the name over zeros; the
// move is written through so that what the caller answers stands. The work
// file's own name needs no sync: the move that takes it away syncs the
// folder. Returns 1 when done; otherwise the file is as it was.
static inline int replace_whole(const char *path, const char *work, const void *bytes, DWORD size)
{
    if (write_whole(work, bytes, size, NULL) && move_file(work, path, MOVE_REPLACE | MOVE_DURABLE))
        return 1;
    remove_file(work);
    return 0;
}

// Takes the writer's lock `name`: an open that shares nothing, which the
// system releases, and removes, when the handle is closed or the process
// dies. A lock that another writer holds is looked at again every
// LOCK_WAIT_MS while the call's account allows; other failures are waited
// out as any writer's open, but for what stands under the name in the
// lock's place (below). Returns the lock's handle, or INVALID_HANDLE_VALUE.
static inline HANDLE take_lock(const char *name)
{
    for (int waits = 0, cleared = 0, moved = 0;;) {
        HANDLE lock = open_once(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
        if (lock != INVALID_HANDLE_VALUE)
            return lock;
        // Whatever stands under the name is the connector's: a folder there
        // is answered at once; a read-only, hidden or system file loses
        // those attributes; a file that another program holds sharing its
        // deletion moves away to a removal name, once (another writer's
        // lock, which shares nothing, cannot be moved, and is waited for).
        DWORD error = GetLastError();
        DWORD attributes = GetFileAttributesA(name);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return lock;
        }
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & CLEARED_ATTRIBUTES) != 0 && !cleared) {
            cleared = 1;
            if (!clear_attributes(name, attributes))
                return lock;
            continue;
        }
        if (error == ERROR_SHARING_VIOLATION && !moved) {
            moved = 1;
            if (move_to_removal_name(name, 0, 0))
                continue;
        }
        if (error == ERROR_SHARING_VIOLATION) {
            if (!spend(LOCK_WAIT_MS))
                return lock;
            SetLastError(error);
            continue;
        }
        SetLastError(error);
        if (!wait_out(&waits, name, NULL))
            return lock;
    }
}
