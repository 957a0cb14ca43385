// The Tamrix connector: the library that the report application loads to read
// one patient's data from the practice application's exchange INI file and to
// hand the finished document back beside it.
//
// Everything runs inside the host's calls, on its thread, one call at a time.
// The path globals, filled by BVX_CabinetOpen from the exchange base path, name
// the exchange file set that every later operation reads or writes.
//
// Every write is a small transaction that no crash, power cut or second host
// can tear: the new bytes go to a work file beside their place, are flushed
// to the disk, and take the place by one move that is written through, while
// the writer holds the exchange's lock file. A document store also keeps a
// journal of what the exchange held before it, so that the next session can
// undo a store that a crash interrupted.

#include <string_view>

#include "fields.h"
#include "host_abi.h"
#include "reading.h"
#include "work_names.h"
#include "platform/platform.h"
#include "platform/profile_syntax.h"

using profile_syntax::head;
using profile_syntax::tail;

// ---------------------------------------------------------------------------
// Module state

static HINSTANCE hInst; // the instance while a process attachment is recorded

static char fic_ini[MAX_PATH]; // the exchange INI file
static char fic_dat[MAX_PATH]; // the document data file
static char fic_htm[MAX_PATH]; // the document HTML file
static char fic_pdf[MAX_PATH]; // where the host puts its PDF rendering

static char field_text[MAX_PATH]; // answer of the text and date fields
static SYSTEMTIME field_date;     // answer of the date fields

enum {
    INTERFACE_MAJOR = 1,
    INTERFACE_MINOR = 0,
    PICTURE_ID = 100,
};

// The exports, declared from the one list: a definition below whose
// parameters or result differ from it does not compile.
#include "exports.h"

static const char DATA_EXT_FILE[] = "data_ext.txt";
static const char ALLOC_ERROR_TEXT[] = "Erreur d'allocation m\xE9moire";


// ---------------------------------------------------------------------------
// Entry

TAMRIX_EXPORT BOOL WINAPI LibMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    switch (reason) {
    case DLL_PROCESS_DETACH:
        hInst = NULL;
        return TRUE;
    case DLL_PROCESS_ATTACH:
        if (hInst != NULL) {
            MessageBoxA(NULL, "Already attached !", "", MB_OK | MB_ICONERROR);
            return FALSE;
        }
        hInst = instance;
        return TRUE;
    default:
        return TRUE;
    }
}

// ---------------------------------------------------------------------------
// Files

// Waiting out what passes.
//
// Other programs open the exchange's files at any moment: an on-access
// scanner or an indexer opens each new or changed file right after it is
// closed, a sync or backup client reads it, the practice application polls
// the exchange INI file. While one of them holds a file, Windows refuses to
// open, move, replace or remove it: ERROR_SHARING_VIOLATION or
// ERROR_LOCK_VIOLATION, or ERROR_ACCESS_DENIED for a file that is being
// replaced or removed while held. These pass within milliseconds, so a
// writer's open, move or removal that meets one is tried again after growing
// delays (25 ms, 50 ms, ... up to ten times, about 1.4 s), as robust Windows
// software does; the whole of one call of the host waits a few seconds at
// most, so a file held for good still gets its answer soon. Access denied on
// a read-only, hidden or system file or on a folder does not pass with time,
// nor does any other failure (a missing folder, a full disk): those are
// answered at once.

enum {
    RETRY_TRIES = 10,
    RETRY_DELAY_MS = 25,    // the nth wait is n times this
    CALL_WAIT_MS = 3000,    // what one call of the host may wait in all
    UNDO_WAIT_MS = 1500,    // and, past that, what its undo may wait
};

// The attributes of a file that a writer may not replace.
static const DWORD KEPT_ATTRIBUTES =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

static DWORD waited_ms;  // how long the call under way has waited
static DWORD wait_limit; // how long it may wait in all

// Starts the waiting account of a call that may wait `limit` milliseconds.
static void start_waiting(DWORD limit)
{
    waited_ms = 0;
    wait_limit = limit;
}

// Returns 1 when access denied on `path` may pass with time: nothing stands
// there, or a plain file does.
static int may_pass(const char *path)
{
    DWORD attributes = path != NULL ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & KEPT_ATTRIBUTES) == 0;
}

// Called when an operation on `path` (and `other`, the second name of a
// move) has just failed: waits before the next try and returns 1 when the
// failure may pass and the call's account allows another try, counted in
// *tries; returns 0 otherwise, with the failure's error still the last one.
static int wait_out(int *tries, const char *path, const char *other)
{
    DWORD error = GetLastError();
    int passing = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                  (error == ERROR_ACCESS_DENIED && may_pass(path) && may_pass(other));
    DWORD delay = RETRY_DELAY_MS * (DWORD)(*tries + 1);
    if (!passing || *tries >= RETRY_TRIES || waited_ms + delay > wait_limit) {
        SetLastError(error);
        return 0;
    }
    Sleep(delay);
    waited_ms += delay;
    ++*tries;
    return 1;
}

// Opens `path` as CreateFileA does, waiting out what passes.
static HANDLE open_file(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    for (int tries = 0;;) {
        HANDLE file = CreateFileA(path, access, share, NULL, disposition, flags, NULL);
        if (file != INVALID_HANDLE_VALUE || !wait_out(&tries, path, NULL))
            return file;
    }
}

// Opens `path` for reading, sharing it with other readers only.
static HANDLE open_read(const char *path)
{
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

// Returns 1 when `path` names a file that can be opened for reading now.
static int opens_for_reading(const char *path)
{
    HANDLE file = open_read(path);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    CloseHandle(file);
    return 1;
}

enum { NAME_FREE, NAME_TAKEN, NAME_UNKNOWN };

// Returns whether something stands at `path`: NAME_TAKEN, NAME_FREE when the
// system says there is no such file, NAME_UNKNOWN when it could not look.
// A writer decides on the first two only.
static int name_state(const char *path)
{
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
        return NAME_TAKEN;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NAME_FREE : NAME_UNKNOWN;
}

// Returns 1 when something (a file or a folder) stands at `path`; a name
// the system could not look at counts as not taken.
static int name_taken(const char *path)
{
    return name_state(path) == NAME_TAKEN;
}

// Returns 1 when nothing stands at `path` any more, waiting out what passes.
// A removal is not durable by itself: what depends on it follows a move
// that is written through.
static int remove_file(const char *path)
{
    for (int tries = 0;;) {
        if (DeleteFileA(path))
            return 1;
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return 1;
        if (!wait_out(&tries, path, NULL))
            return 0;
    }
}

// Forms in `out` the name beside `path` that ends in `ending` in place of the
// name's last characters.
static void sibling(char *out, const char *path, const char *ending)
{
    size_t length = strlen(path);
    size_t cut = strlen(ending);
    strcpy(out, path);
    if (length >= cut)
        memcpy(out + length - cut, ending, cut);
}

// Shows the allocation error box with the operation's caption.
static void alloc_error_box(const char *caption)
{
    MessageBoxA(NULL, ALLOC_ERROR_TEXT, caption, MB_OK | MB_ICONERROR);
}

enum { READ_DONE, READ_NO_BLOCK, READ_FAILED };

// Reads the whole of an open file into a new block one byte longer than the
// file, ended by a zero byte, and stores the block or null in *block. Returns
// READ_NO_BLOCK when the size plus one does not fit a 32-bit block or the
// block cannot be allocated, READ_FAILED when the file's bytes could not all
// be read (the block is then released), READ_DONE otherwise.
static int read_whole(HANDLE file, char **block, DWORD *length)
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

// Reads the file at `path` into a new block as read_whole does, waiting out
// what passes; a missing file reads as the empty text. Returns 1 when the
// block holds the file.
static int read_file_text(const char *path, char **block, DWORD *length)
{
    HANDLE file = open_file(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) {
        if (name_state(path) != NAME_FREE)
            return 0;
        *block = (char *)LocalAlloc(LMEM_FIXED, 1);
        if (*block == NULL)
            return 0;
        **block = 0;
        *length = 0;
        return 1;
    }
    int read = read_whole(file, block, length);
    CloseHandle(file);
    return read == READ_DONE;
}

// Writes `size` bytes into the file `path`, created anew and shared with
// nobody while it is written, gives it `time` as its three file times unless
// `time` is null, flushes it to the disk and closes it. Returns 1 when every
// byte was written, the times set and the file flushed, 0 otherwise.
static int write_whole(const char *path, const void *bytes, DWORD size, const FILETIME *time)
{
    HANDLE file = open_file(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD done = 0;
    int ok = size == 0 || (WriteFile(file, bytes, size, &done, NULL) && done == size);
    if (ok && time != NULL)
        ok = SetFileTime(file, time, time, time);
    if (ok)
        ok = FlushFileBuffers(file);
    if (!CloseHandle(file))
        ok = 0;
    return ok;
}

enum {
    MOVE_REPLACE = MOVEFILE_REPLACE_EXISTING,
    // The move is on the disk when the call returns, and so is every earlier
    // move and removal in the folder.
    MOVE_DURABLE = MOVEFILE_WRITE_THROUGH,
};

// Moves the file `from` to `to` with the MOVE_ flags, waiting out what
// passes. Returns 1 when done.
static int move_file(const char *from, const char *to, DWORD flags)
{
    for (int tries = 0;;) {
        if (MoveFileExA(from, to, flags))
            return 1;
        if (!wait_out(&tries, from, to))
            return 0;
    }
}

// Replaces the file `path` whole with `bytes`: they go to the work file
// `work` first, flushed, which takes the file's place by a durable move only
// once it is complete. Two syncs, each needed: without the flush a power cut
// could keep the move and lose the bytes, leaving the name over zeros; the
// move is written through so that what the caller answers stands. The work
// file's own name needs no sync: the move that takes it away syncs the
// folder. Returns 1 when done; otherwise the file is as it was.
static int replace_whole(const char *path, const char *work, const void *bytes, DWORD size)
{
    if (write_whole(work, bytes, size, NULL) && move_file(work, path, MOVE_REPLACE | MOVE_DURABLE))
        return 1;
    remove_file(work);
    return 0;
}

enum {
    LOCK_WAIT_MS = 10,
    LOCK_TRIES = 100, // about a second
};

// Takes the writer's lock `name`: an open that shares nothing, which the
// system releases, and removes, when the handle is closed or the process
// dies. A lock that another writer holds is waited for a bounded moment.
// Returns the lock's handle, or INVALID_HANDLE_VALUE. Every writer starts
// here, and so does the account of what its call waits out.
static HANDLE take_lock(const char *name)
{
    start_waiting(CALL_WAIT_MS);
    for (int tries = 0, waits = 0;; tries++) {
        HANDLE lock = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, NULL);
        if (lock != INVALID_HANDLE_VALUE)
            return lock;
        // Only a lock file that stands there can be held by another writer;
        // other failures are waited out as any writer's open.
        DWORD error = GetLastError();
        if (name_taken(name)) {
            if (tries == LOCK_TRIES)
                return lock;
            Sleep(LOCK_WAIT_MS);
            continue;
        }
        SetLastError(error);
        if (!wait_out(&waits, name, NULL))
            return lock;
    }
}

// Forms in `out` the name of one of the exchange's own work files.
static void exchange_name(char *out, const char *ending)
{
    sibling(out, fic_ini, ending);
}

// Takes the lock of the exchange's writer.
static HANDLE lock_exchange(void)
{
    char lock[MAX_PATH];
    exchange_name(lock, LOCK);
    return take_lock(lock);
}

// ---------------------------------------------------------------------------
// The result section
//
// The connector edits the exchange INI file's `result` section itself, by the
// line rules of the platform's profile files (profile_syntax.h): the first
// `result` section and its first line of a key count, names ignore case. Every
// other byte of the file stays as it was; the new text replaces the file whole.

static const char RESULT[] = "result";

// Returns where the first result section of `text` and its first line of
// `key` lie, by the lookup of the platform's profile reader.
static profile_syntax::place find_result(std::string_view text, const char *key)
{
    return profile_syntax::find(text, RESULT, key);
}

// Returns 1 when `text` is 8-bit text that can be edited line by line: no
// UTF-16 byte-order mark and no zero byte.
static int editable(std::string_view text)
{
    if (head(text, 2) == "\xFF\xFE" || head(text, 2) == "\xFE\xFF")
        return 0;
    return text.find('\0') == std::string_view::npos;
}

// Appends `part` at `out` and returns the end of what is written.
static char *append(char *out, std::string_view part)
{
    if (!part.empty())
        memcpy(out, part.data(), part.size());
    return out + part.size();
}

// Writes into `out` the text with `key` of the first result section set to
// `value`, or with every line of the key in that section removed when `value`
// is null. The key keeps its line and its spelling; a new key goes after the
// section's last key line, a new section at the end; new lines end in CR LF.
// `out` has room for the text, the key, the value and 16 bytes more. Returns
// the new text's length.
static size_t edit_result(std::string_view text, const char *key, const char *value, char *out)
{
    profile_syntax::place where = find_result(text, key);
    char *end = out;
    if (value != NULL && where.key) {
        end = append(end, head(text, where.key_line.begin));
        end = append(end, where.key_line.name);
        end = append(end, "=");
        end = append(end, value);
        end = append(end, tail(text, where.key_line.end));
    } else if (value != NULL) {
        size_t at = where.insert_at;
        end = append(end, head(text, at));
        // A last line without its line end gets one, or the rest of one.
        if (at > profile_syntax::text_start(text) && text[at - 1] != '\n')
            end = append(end, text[at - 1] == '\r' ? "\n" : "\r\n");
        if (!where.section)
            end = append(end, "[result]\r\n");
        end = append(end, key);
        end = append(end, "=");
        end = append(end, value);
        end = append(end, "\r\n");
        end = append(end, tail(text, at));
    } else {
        // Every line of the key in the section goes, else a later one would
        // become the first and still read.
        end = append(end, text);
        while (where.key) {
            const profile_syntax::line &line = where.key_line;
            memmove(out + line.begin, out + line.next, (size_t)(end - out) - line.next);
            end -= line.next - line.begin;
            where = find_result(std::string_view(out, (size_t)(end - out)), key);
        }
    }
    return (size_t)(end - out);
}

// Sets `key` of the result section to `value`, or removes it when `value` is
// null, and puts the new text in place of the exchange INI file. The caller
// holds the exchange's lock. Returns 1 when the file says what was asked.
static int write_result(const char *key, const char *value)
{
    char *text;
    DWORD size;
    if (!read_file_text(fic_ini, &text, &size))
        return 0;
    std::string_view old_text(text, size);
    size_t room = size + strlen(key) + (value != NULL ? strlen(value) : 0) + 16;
    char *new_text = editable(old_text) ? (char *)LocalAlloc(LMEM_FIXED, room) : NULL;
    int done = 0;
    if (new_text != NULL) {
        size_t length = edit_result(old_text, key, value, new_text);
        char work[MAX_PATH];
        exchange_name(work, INI_WORK);
        // Removing what is not there changes nothing, and creates no file.
        done = std::string_view(new_text, length) == old_text ||
               replace_whole(fic_ini, work, new_text, (DWORD)length);
        LocalFree(new_text);
    }
    LocalFree(text);
    return done;
}

// ---------------------------------------------------------------------------
// The store journal and recovery
//
// Before a store takes the first of the exchange's files away, its journal
// records what the exchange held: whether each document file was there and
// the write marker's value. While the journal stands open under its name
// (jn~), it names the state to go back to: a store that fails undoes itself
// from it, and the next session undoes a store that a crash or a power cut
// interrupted. Once the new pair stands, the store commits by moving the
// journal to its committed name (js~); nothing undoes it after that, and the
// next session finishes a committed store whose marker was not set.
//
// Durability is reasoned against a disk that keeps a write only once its file
// is flushed, and a create, move or removal only once its folder is synced (a
// move written through syncs it, and with it every earlier step in the
// folder); what is not yet durable reaches the disk in any combination, the
// steps on one name in their order. A store goes:
//
//  1. The new files are written to their work names (da~, ht~) and flushed;
//     the journal to its work name (jw~), flushed, and moved to jn~ written
//     through. Nothing reads a work file: a cut here leaves work files, the
//     journal's perhaps cut or zero-filled, and the next session removes
//     them. jn~ only ever names a whole journal, and it is on the disk before
//     any file of the exchange moves.
//  2. The marker is withdrawn (the INI file replaced, written through), so
//     that it never names a pair while the files change places.
//  3. The earlier files move aside (d~~, h~~) and the new ones into place;
//     only the last of these moves is written through. Until it returns, any
//     combination of them may be on the disk, and the journal undoes each:
//     an aside copy goes back over its place, a new file that took a place
//     the exchange did not have goes back to its work name.
//  4. The commit: jn~ moves to js~. It is not written through: the marker's
//     move after it syncs the folder, and until then either name is sound
//     (jn~ is undone; js~ is finished, the moves of 3 being on the disk).
//  5. The marker is set (the INI file replaced, written through). The store
//     answers 1 from here on only.
//  6. js~ and the aside copies go. A cut leaves them, and the next session
//     removes them.
//
// An undo changes only what must change, each step on the disk before the
// next: the marker is withdrawn only when a file must move back, each file
// moves back written through, the earlier marker is put back only where it
// differs, and the journal goes last. Each step can be taken again, so an
// undo that a failure, a crash or a power cut stops is finished by the next.

// What the exchange held before a store.
struct store_journal {
    int had_data;
    int had_html;
    int had_marker;
    char marker[MAX_PATH]; // the marker's value, when there was one
};

static const char JOURNAL_HEAD[] = "Tamrix store journal 1\r\n";
static const char JOURNAL_END[] = "\r\nend\r\n"; // after the marker line

enum { JOURNAL_NONE, JOURNAL_WHOLE, JOURNAL_BROKEN, JOURNAL_UNREAD };

// Writes the journal of a store that starts from `before`, flushed. Returns 1
// when done.
static int write_journal(const char *path, const store_journal *before)
{
    char text[sizeof JOURNAL_HEAD + MAX_PATH + 64];
    int length = wsprintfA(text, "%sdata=%d\r\nhtml=%d\r\n%s%s%s", JOURNAL_HEAD, before->had_data,
                           before->had_html, before->had_marker ? "Write=" : "NoWrite",
                           before->had_marker ? before->marker : "", JOURNAL_END);
    return write_whole(path, text, (DWORD)length, NULL);
}

// Returns 1 when `text` starts with `part`, and moves it past it.
static int take(std::string_view *text, std::string_view part)
{
    if (head(*text, part.size()) != part)
        return 0;
    text->remove_prefix(part.size());
    return 1;
}

// Returns 1 when `text` starts with "0\r\n" or "1\r\n", which sets *flag.
static int take_flag(std::string_view *text, int *flag)
{
    *flag = head(*text, 1) == "1";
    return take(text, *flag ? "1\r\n" : "0\r\n");
}

// Reads the journal at `path` into *before. Returns JOURNAL_WHOLE for a whole
// journal; JOURNAL_BROKEN for anything else that stands there (a journal
// takes its name only whole, so no file moved under it); JOURNAL_NONE when
// nothing stands there; JOURNAL_UNREAD when it cannot be read now.
static int read_journal(const char *path, store_journal *before)
{
    int name = name_state(path);
    if (name != NAME_TAKEN)
        return name == NAME_FREE ? JOURNAL_NONE : JOURNAL_UNREAD;
    char *block;
    DWORD size;
    if (!read_file_text(path, &block, &size))
        return JOURNAL_UNREAD;
    std::string_view body(block, size);
    std::string_view end(JOURNAL_END);
    int state = JOURNAL_BROKEN;
    memset(before, 0, sizeof *before);
    if (body.size() >= end.size() && tail(body, body.size() - end.size()) == end) {
        body = head(body, body.size() - end.size());
        if (take(&body, JOURNAL_HEAD) && take(&body, "data=") && take_flag(&body, &before->had_data) &&
            take(&body, "html=") && take_flag(&body, &before->had_html)) {
            before->had_marker = take(&body, "Write=");
            if (before->had_marker ? body.size() < MAX_PATH && body.find_first_of("\r\n") == std::string_view::npos
                                   : body == "NoWrite") {
                if (before->had_marker && !body.empty())
                    memcpy(before->marker, body.data(), body.size());
                state = JOURNAL_WHOLE;
            }
        }
    }
    LocalFree(block);
    return state;
}

// Reads the write marker of the exchange INI file: whether it is there, in
// *present, and its value into `value` (MAX_PATH bytes). Returns 0 when the
// file cannot be read or edited, or its marker is longer than a journal
// keeps.
static int read_marker(int *present, char *value)
{
    char *block;
    DWORD size;
    if (!read_file_text(fic_ini, &block, &size))
        return 0;
    std::string_view text(block, size);
    profile_syntax::place where = find_result(text, "Write");
    std::string_view marker = where.key_line.value;
    int ok = editable(text) && marker.size() < MAX_PATH;
    *present = ok && where.key;
    memset(value, 0, MAX_PATH);
    if (*present && !marker.empty())
        memcpy(value, marker.data(), marker.size());
    LocalFree(block);
    return ok;
}

// Sets the write marker to `value`, or withdraws it when `value` is null,
// unless it already is so. Returns 1 when the file says so.
static int set_marker(const char *value)
{
    int present;
    char now[MAX_PATH];
    if (!read_marker(&present, now))
        return 0;
    if (value == NULL ? !present : present && strcmp(now, value) == 0)
        return 1;
    return write_result("Write", value);
}

enum { MOVED_NONE, MOVED_ASIDE, MOVED_IN, MOVED_UNKNOWN };

// Returns how far a store moved the document file `path`: MOVED_ASIDE when
// its earlier file stands under the aside name, MOVED_IN when the store's
// new file took a place the exchange did not have (its work file has gone),
// MOVED_NONE when neither, MOVED_UNKNOWN when the system could not look.
static int moved_state(const char *path, const char *ending_work, const char *ending_aside, int had)
{
    char work[MAX_PATH];
    char aside[MAX_PATH];
    sibling(work, path, ending_work);
    sibling(aside, path, ending_aside);
    int aside_state = name_state(aside);
    int work_state = name_state(work);
    int path_state = name_state(path);
    if (aside_state == NAME_UNKNOWN || work_state == NAME_UNKNOWN || path_state == NAME_UNKNOWN)
        return MOVED_UNKNOWN;
    if (aside_state == NAME_TAKEN)
        return MOVED_ASIDE;
    return !had && work_state == NAME_FREE && path_state == NAME_TAKEN ? MOVED_IN : MOVED_NONE;
}

// Moves the document file `path` back as moved_state found it, written
// through: the earlier file over its place, or the new file back to its work
// name. Returns 1 when done.
static int move_back(const char *path, const char *ending_work, const char *ending_aside, int moved)
{
    char other[MAX_PATH];
    switch (moved) {
    case MOVED_ASIDE:
        sibling(other, path, ending_aside);
        return move_file(other, path, MOVE_REPLACE | MOVE_DURABLE);
    case MOVED_IN:
        sibling(other, path, ending_work);
        return move_file(path, other, MOVE_DURABLE);
    default:
        return 1;
    }
}

// Undoes a store from its journal, changing only what must change: a commit
// the store made is taken back, the marker is withdrawn when a document file
// must move back, each one moves back, the earlier marker comes back where it
// differs, and the journal goes last. Returns 1 when the exchange is as it
// was; otherwise the journal stays open, and the next undo finishes this one.
static int undo_store(const store_journal *before)
{
    char journal[MAX_PATH];
    char committed[MAX_PATH];
    exchange_name(journal, JOURNAL);
    exchange_name(committed, COMMITTED);
    // A store whose marker could not be set after its commit opens its
    // journal again first, so that it stands open while the files move back.
    int commit = name_state(committed);
    if (commit == NAME_UNKNOWN || (commit == NAME_TAKEN && !move_file(committed, journal, MOVE_DURABLE)))
        return 0;
    int data = moved_state(fic_dat, DATA_WORK, DATA_ASIDE, before->had_data);
    int html = moved_state(fic_htm, HTML_WORK, HTML_ASIDE, before->had_html);
    if (data == MOVED_UNKNOWN || html == MOVED_UNKNOWN)
        return 0;
    if ((data != MOVED_NONE || html != MOVED_NONE) && !set_marker(NULL))
        return 0;
    return move_back(fic_dat, DATA_WORK, DATA_ASIDE, data) && move_back(fic_htm, HTML_WORK, HTML_ASIDE, html) &&
           set_marker(before->had_marker ? before->marker : NULL) && remove_file(journal);
}

// Brings the exchange back to a whole state after an interrupted writer. The
// caller holds the exchange's lock. Each name a writer leaves, and why its
// repair is sound:
//  - jn~, whole: a store was under way and nothing committed it; it is
//    undone, back to what the journal says the exchange held.
//  - jn~, anything else (cut short, zero-filled, garbage): a journal takes
//    that name only whole, after its flush, so no file moved under it; it
//    goes with the work files.
//  - js~ with no jn~: a store committed, so its new pair stands whole; its
//    marker is set if the store did not get that far, then js~ goes. Beside
//    an open journal it is no store's own and goes first.
//  - jw~, da~, ht~, in~: work files, never read; they go.
//  - d~~, h~~ once no journal is open: the earlier files of a committed
//    store; they go.
//  - lk~: the lock. The system releases it with its holder, and the writer
//    that takes it next replaces a name that a killed holder left.
// Returns 0 when this cannot be done now; the store that asked is then
// refused, and the next session tries again.
static int recover_exchange(void)
{
    char name[MAX_PATH];
    store_journal before;
    exchange_name(name, JOURNAL);
    char committed[MAX_PATH];
    exchange_name(committed, COMMITTED);
    int journal = read_journal(name, &before);
    if (journal == JOURNAL_UNREAD || (journal == JOURNAL_WHOLE && (!remove_file(committed) || !undo_store(&before))) ||
        (journal == JOURNAL_BROKEN && !remove_file(name)))
        return 0;
    int commit = name_state(committed);
    if (commit == NAME_UNKNOWN)
        return 0;
    if (commit == NAME_TAKEN && name_taken(fic_dat) && name_taken(fic_htm)) {
        int present;
        char value[MAX_PATH];
        if (!read_marker(&present, value) || (!present && !write_result("Write", "1")))
            return 0;
    }
    const char *const work_files[] = {COMMITTED, JOURNAL_WORK, DATA_WORK, HTML_WORK, INI_WORK};
    for (const char *ending : work_files) {
        exchange_name(name, ending);
        remove_file(name);
    }
    char aside[MAX_PATH];
    sibling(name, fic_dat, DATA_ASIDE);
    sibling(aside, fic_htm, HTML_ASIDE);
    return remove_file(name) && remove_file(aside);
}

// Returns 1 when a name that only an interrupted writer leaves stands beside
// the exchange (each such name has the exchange's own length).
static int exchange_left_over(void)
{
    char name[MAX_PATH];
    for (const work_name &left : work_names) {
        if (left.of == OF_TEXT)
            continue;
        exchange_name(name, left.ending);
        if (name_taken(name))
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Cabinet

TAMRIX_EXPORT int BVX_CabinetOpen(const char *base, int, int, int, int, int, char *user_dir)
{
    // A base path that cannot take its extensions empties the file set, so
    // nothing later reaches the files of an earlier exchange.
    if (base == NULL || memchr(base, 0, BASE_PATH_MAX + 1) == NULL) {
        fic_ini[0] = fic_dat[0] = fic_htm[0] = fic_pdf[0] = 0;
        if (user_dir != NULL)
            user_dir[0] = 0;
        return 0;
    }
    wsprintfA(fic_ini, "%s.ini", base);
    wsprintfA(fic_dat, "%s.dat", base);
    wsprintfA(fic_htm, "%s.htm", base);
    wsprintfA(fic_pdf, "%s.pdf", base);

    // A store that a crash interrupted is undone before anyone reads the
    // exchange; one that another host is making now is left to it.
    if (exchange_left_over()) {
        HANDLE lock = lock_exchange();
        if (lock != INVALID_HANDLE_VALUE) {
            recover_exchange();
            CloseHandle(lock);
        }
    }

    // Likewise the supplementary text's work file, left where a crash stopped
    // its writer.
    char text_work[MAX_PATH];
    char text_lock[MAX_PATH];
    sibling(text_work, DATA_EXT_FILE, TEXT_WORK);
    sibling(text_lock, DATA_EXT_FILE, LOCK);
    if (name_taken(text_work) || name_taken(text_lock)) {
        HANDLE lock = take_lock(text_lock);
        if (lock != INVALID_HANDLE_VALUE) {
            remove_file(text_work);
            CloseHandle(lock);
        }
    }

    // The directory part: everything before the last backslash that follows
    // the first character.
    char directory[MAX_PATH];
    strcpy(directory, base);
    char *stop = directory + strlen(directory);
    while (stop > directory && *stop != '\\')
        stop--;
    *stop = 0;

    char answer[MAX_PATH];
    GetPrivateProfileStringA("config", "UserRep", directory, answer, MAX_PATH, fic_ini);
    if (user_dir != NULL)
        strcpy(user_dir, answer);
    return 0;
}

TAMRIX_EXPORT void BVX_CabinetClose(void)
{
}

// ---------------------------------------------------------------------------
// Options and identity

// Formats an identity text with the interface version into the host's buffer,
// never more than `size` bytes, always ended by a zero byte when size > 0.
static void format_identity(char *text, unsigned size, const char *format)
{
    if (text == NULL || size == 0)
        return;
    int length = _snprintf(text, size, format, INTERFACE_MAJOR, INTERFACE_MINOR);
    // The runtime leaves the terminator out when the text fills the buffer.
    if (length < 0 || (unsigned)length >= size)
        text[size - 1] = 0;
}

// Stores the document description in the result section. A line break in it
// would start a new line of the exchange INI file, so each CR and LF becomes a
// space. Returns 1 when the write was done.
static int store_description(const char *text)
{
    if (fic_ini[0] == 0)
        return 0;
    char *line = NULL;
    if (text != NULL) {
        size_t length = strlen(text);
        line = (char *)LocalAlloc(LMEM_FIXED, length + 1);
        if (line == NULL)
            return 0;
        for (size_t i = 0; i <= length; i++)
            line[i] = text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
    }
    int done = 0;
    HANDLE lock = lock_exchange();
    if (lock != INVALID_HANDLE_VALUE) {
        done = write_result("Description", line);
        CloseHandle(lock);
    }
    if (line != NULL)
        LocalFree(line);
    return done;
}

TAMRIX_EXPORT int BVX_GetOption(int code, int *value, char *text, unsigned size)
{
    switch (code) {
    case OPTION_SETTING_0:
        if (value != NULL)
            *value = 1;
        return 1;
    case OPTION_NAME:
        format_identity(text, size, "Tamrix v%d.%d");
        return 1;
    case OPTION_INTERFACE:
        format_identity(text, size, "Interface Tamrix - v%d.%d");
        return 1;
    case OPTION_SETTING_3:
    case OPTION_SETTING_4:
    case OPTION_SETTING_5:
    case OPTION_SETTING_6:
        if (value != NULL)
            *value = 0;
        return 1;
    case OPTION_PRACTICE:
        // No size comes with these two: the host's buffer holds MAX_PATH
        // bytes, which both texts fit.
        if (text != NULL)
            strcpy(text, "pellivo");
        return 1;
    case OPTION_PDF_PATH:
        if (text != NULL)
            strcpy(text, fic_pdf);
        return 1;
    case OPTION_DESCRIPTION:
        return store_description(text);
    default:
        return 0;
    }
}

TAMRIX_EXPORT int BVX_GetImage(int kind)
{
    return kind == 1 ? PICTURE_ID : -1;
}

// ---------------------------------------------------------------------------
// Patient fields

// Converts a day/month/year text into `date` by the reading rules that the
// tools share (reading.h): each part as the runtime's atoi reads it. Like the
// runtime's string calls, it cuts the text at each "/" it splits at (the
// text answer's buffer then shows the day part).
static void read_date(char *text, SYSTEMTIME *date)
{
    reading::date read = reading::read_date(text, strlen(text));
    memset(date, 0, sizeof *date);
    date->wDay = read.day;
    date->wMonth = read.month;
    date->wYear = read.year;
    char *month = strchr(text, '/');
    if (month != NULL) {
        *month++ = 0;
        char *year = strchr(month, '/');
        if (year != NULL)
            *year = 0;
    }
}

TAMRIX_EXPORT int BVX_DataGet(int id, int, int, int, void **answer, int *value)
{
    const field_entry *field = find_field(id);
    if (field == NULL)
        return 0;
    switch (field->kind) {
    case FIELD_TEXT:
        GetPrivateProfileStringA("data", field->key, "", field_text, MAX_PATH, fic_ini);
        if (answer != NULL)
            *answer = field_text;
        break;
    case FIELD_INTEGER: {
        int number = (int)GetPrivateProfileIntA("data", field->key, 0, fic_ini);
        if (value != NULL)
            *value = number;
        break;
    }
    case FIELD_DATE:
        GetPrivateProfileStringA("data", field->key, "", field_text, MAX_PATH, fic_ini);
        read_date(field_text, &field_date);
        if (answer != NULL)
            *answer = &field_date;
        break;
    }
    return 1;
}

TAMRIX_EXPORT int BVX_DataGet2(void)
{
    return 0;
}

// ---------------------------------------------------------------------------
// Supplementary data, patient selection and release

// Allocates a ReferenceList: the single 64-bit reference 1. Returns null when
// the block cannot be allocated.
static DWORD *new_reference_list(void)
{
    DWORD *list = (DWORD *)LocalAlloc(LMEM_FIXED, 2 * sizeof(DWORD));
    if (list != NULL) {
        list[0] = 1;
        list[1] = 0;
    }
    return list;
}

TAMRIX_EXPORT void BVX_DataExtSet(int, int, const char *text)
{
    if (text == NULL)
        return;
    char lock_name[MAX_PATH];
    char work[MAX_PATH];
    sibling(lock_name, DATA_EXT_FILE, LOCK);
    sibling(work, DATA_EXT_FILE, TEXT_WORK);
    HANDLE lock = take_lock(lock_name);
    if (lock == INVALID_HANDLE_VALUE)
        return;
    replace_whole(DATA_EXT_FILE, work, text, (DWORD)strlen(text));
    CloseHandle(lock);
}

TAMRIX_EXPORT void BVX_DataExtGet(int, int, char **block)
{
    if (block == NULL)
        return;
    HANDLE file = open_read(DATA_EXT_FILE);
    if (file == INVALID_HANDLE_VALUE)
        return;
    if (read_whole(file, block, NULL) == READ_NO_BLOCK)
        alloc_error_box("BVX-INI");
    CloseHandle(file);
}

TAMRIX_EXPORT DWORD *BVX_PatientsList(int *count)
{
    DWORD *list = new_reference_list();
    // A count without its list would send the host to read a null block.
    if (count != NULL)
        *count = list != NULL ? 1 : 0;
    return list;
}

TAMRIX_EXPORT long long BVX_PatientFind(void)
{
    return 1;
}

TAMRIX_EXPORT long long BVX_PatientRef(DWORD low, DWORD high)
{
    return (long long)(((unsigned long long)high << 32) | low);
}

TAMRIX_EXPORT void BVX_Free(void *block)
{
    if (block != NULL)
        LocalFree(block);
}

// ---------------------------------------------------------------------------
// Document reading

TAMRIX_EXPORT record_cursor *BVX_RecordOpen(void)
{
    record_cursor *cursor = (record_cursor *)LocalAlloc(LMEM_FIXED, sizeof(record_cursor));
    if (cursor != NULL) {
        cursor->data_block = NULL;
        cursor->delivered = 0;
    }
    return cursor;
}

TAMRIX_EXPORT int BVX_RecordClose(record_cursor *cursor)
{
    if (cursor != NULL) {
        if (cursor->data_block != NULL)
            LocalFree(cursor->data_block);
        LocalFree(cursor);
    }
    return 1;
}

TAMRIX_EXPORT int BVX_RecordCount(void)
{
    return opens_for_reading(fic_dat);
}

TAMRIX_EXPORT DWORD *BVX_RecordsList(int *count)
{
    int present = opens_for_reading(fic_dat);
    DWORD *list = present ? new_reference_list() : NULL;
    if (count != NULL)
        *count = list != NULL ? 1 : 0;
    return list;
}

TAMRIX_EXPORT int BVX_RecordReadNext(record_cursor *cursor, char **data, record_info *info, unsigned flags)
{
    if (cursor == NULL)
        return 0;
    // The block of the previous read goes, and with it the host's pointer.
    if (cursor->data_block != NULL) {
        LocalFree(cursor->data_block);
        cursor->data_block = NULL;
    }
    if (cursor->delivered != 0)
        return 0;

    HANDLE file = open_read(fic_dat);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    char *block;
    int read = read_whole(file, &block, NULL);
    if (data != NULL)
        *data = block;
    if (read != READ_DONE) {
        if (read == READ_NO_BLOCK)
            alloc_error_box("BVX-Tamrix");
        CloseHandle(file);
        return 0;
    }
    cursor->data_block = block;
    FILETIME written;
    int have_time = GetFileTime(file, NULL, NULL, &written);
    CloseHandle(file);
    cursor->delivered++;
    if (info == NULL)
        return 1;

    memset(info, 0, sizeof *info);
    info->record_ref = 1;
    FILETIME local;
    SYSTEMTIME time;
    // A record time that cannot be taken is left all zero and the read fails.
    if (!have_time || !FileTimeToLocalFileTime(&written, &local) || !FileTimeToSystemTime(&local, &time))
        return 0;
    info->record_time = time;
    if ((flags & RECORD_READ_HTML) == 0)
        return 1;

    file = open_read(fic_htm);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    read = read_whole(file, &block, NULL);
    if (read == READ_NO_BLOCK)
        alloc_error_box("BVX-INI");
    CloseHandle(file);
    if (read != READ_DONE)
        return 0;
    info->html_block = block;
    return 1;
}

TAMRIX_EXPORT void BVX_RecordExtCreate(record_info *info)
{
    if (info != NULL)
        memset(info, 0, sizeof *info);
}

TAMRIX_EXPORT void BVX_RecordExtFree(record_info *info)
{
    if (info == NULL)
        return;
    if (info->html_block != NULL)
        LocalFree(info->html_block);
    info->html_block = NULL;
}

TAMRIX_EXPORT void BVX_RecordJump(void)
{
}

TAMRIX_EXPORT void BVX_RecordDelete(void)
{
}

TAMRIX_EXPORT void BVX_SetRecordInfo(void)
{
}

TAMRIX_EXPORT int BVX_GetRecordInfo(void)
{
    return 0;
}

// ---------------------------------------------------------------------------
// Document storing

// Returns 1 when `path` names no file, or a plain file (not read-only,
// hidden or system) that can be opened for writing now or within the wait
// for what passes; it is neither emptied nor changed. Returns 0 otherwise.
static int may_replace(const char *path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 1;
    if ((attributes & KEPT_ATTRIBUTES) != 0)
        return 0;
    HANDLE file = open_file(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    CloseHandle(file);
    return 1;
}

// Reads into `before` what the exchange holds now: its document files and
// the write marker. Returns 0 when the exchange INI file cannot be read or
// edited, or its marker is longer than a journal keeps.
static int take_stock(store_journal *before)
{
    memset(before, 0, sizeof *before);
    int data_state = name_state(fic_dat);
    int html_state = name_state(fic_htm);
    if (data_state == NAME_UNKNOWN || html_state == NAME_UNKNOWN)
        return 0;
    before->had_data = data_state == NAME_TAKEN;
    before->had_html = html_state == NAME_TAKEN;
    return read_marker(&before->had_marker, before->marker);
}

// Stores the two parts as the exchange's document, in one transaction, and
// sets the write marker, in the steps that the journal's comment gives. The
// caller holds the exchange's lock. Returns 1 when the new document and its
// marker are in place; 0 when the exchange is as it was, or will be once the
// next session has undone the store.
//
// A store that answers 0 has never set the marker on its new pair, and one
// that answers 1 has; the marker is withdrawn only while the files change
// places. Only a fault that does not pass during the undo itself (a file held
// for good, a full disk) can leave the exchange otherwise when the call
// returns: the journal then stays open with the earlier document aside, or a
// committed store stays without its marker (when the commit cannot be taken
// back), and the next session settles it as it settles an interrupted store:
// an open journal is undone, the earlier document coming back with its
// marker; a committed store is finished, its marker set.
static int store_document(const void *data, DWORD data_size, const void *html, DWORD html_size,
                          const FILETIME *time)
{
    if (!recover_exchange())
        return 0;
    char data_work[MAX_PATH];
    char html_work[MAX_PATH];
    char data_aside[MAX_PATH];
    char html_aside[MAX_PATH];
    char journal_work[MAX_PATH];
    char journal[MAX_PATH];
    char committed[MAX_PATH];
    sibling(data_work, fic_dat, DATA_WORK);
    sibling(html_work, fic_htm, HTML_WORK);
    sibling(data_aside, fic_dat, DATA_ASIDE);
    sibling(html_aside, fic_htm, HTML_ASIDE);
    exchange_name(journal_work, JOURNAL_WORK);
    exchange_name(journal, JOURNAL);
    exchange_name(committed, COMMITTED);

    // 1. Both files are written whole, and flushed, beside their places; a
    // document file that may not be written (read-only, or held by another
    // program) is not replaced, though it might still be moved. Nothing has
    // moved if this fails, and nothing is left.
    store_journal before;
    if (!write_whole(data_work, data, data_size, time) || !write_whole(html_work, html, html_size, time) ||
        !may_replace(fic_dat) || !may_replace(fic_htm) || !take_stock(&before) ||
        !write_journal(journal_work, &before) || !move_file(journal_work, journal, MOVE_DURABLE)) {
        remove_file(data_work);
        remove_file(html_work);
        remove_file(journal_work);
        remove_file(journal);
        return 0;
    }

    // 2.-5. A file is never moved over one that was not put aside first.
    int done = (!before.had_marker || write_result("Write", NULL)) &&
               (!before.had_data || move_file(fic_dat, data_aside, 0)) &&
               (!before.had_html || move_file(fic_htm, html_aside, 0)) && move_file(data_work, fic_dat, 0) &&
               move_file(html_work, fic_htm, MOVE_DURABLE) && move_file(journal, committed, 0) &&
               write_result("Write", "1");
    if (!done) {
        // The undo has a wait of its own, so that a neighbour that used up
        // the store's does not stop it.
        start_waiting(UNDO_WAIT_MS);
        undo_store(&before);
        remove_file(data_work);
        remove_file(html_work);
        return 0;
    }

    // 6.
    remove_file(committed);
    if (before.had_data)
        remove_file(data_aside);
    if (before.had_html)
        remove_file(html_aside);
    return 1;
}

TAMRIX_EXPORT int BVX_RecordNew(const document_record *record)
{
    if (record == NULL || fic_dat[0] == 0)
        return 0;
    const SYSTEMTIME record_time = record->record_time;

    // The record time, converted once: local time to a file time, then to
    // UTC. A record time that is no valid date leaves the files' own times.
    FILETIME local;
    FILETIME utc;
    const FILETIME *time = NULL;
    if (SystemTimeToFileTime(&record_time, &local)) {
        if (!LocalFileTimeToFileTime(&local, &utc))
            return 0;
        time = &utc;
    }

    // One writer at a time: a second host waits for the first, or answers 0.
    HANDLE lock = lock_exchange();
    if (lock == INVALID_HANDLE_VALUE)
        return 0;
    int stored = store_document(record->data_bytes, record->data_size, record->html_bytes, record->html_size, time);
    CloseHandle(lock);
    return stored;
}
