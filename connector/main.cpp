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
    BASE_PATH_MAX = MAX_PATH - 5, // room for ".ini" and the terminator
    INTERFACE_MAJOR = 1,
    INTERFACE_MINOR = 0,
    PICTURE_ID = 100,
};

// The exports, declared from the one list: a definition below whose
// parameters or result differ from it does not compile.
#include "exports.h"

static const char DATA_EXT_FILE[] = "data_ext.txt";
static const char ALLOC_ERROR_TEXT[] = "Erreur d'allocation m\xE9moire";

// The names a writer makes beside the exchange's files: each is a file's name
// with its last three characters replaced, so it is never longer than the
// file's own name.
static const char DATA_WORK[] = "da~";  // the new data file, until it takes its place
static const char HTML_WORK[] = "ht~";  // the new HTML file
static const char DATA_ASIDE[] = "d~~"; // the earlier data file during a store
static const char HTML_ASIDE[] = "h~~"; // the earlier HTML file during a store
static const char INI_WORK[] = "in~";   // the exchange INI file with its new result section
static const char JOURNAL[] = "jn~";    // what the exchange held before the store under way
static const char SPENT[] = "js~";      // the journal of a store that completed
static const char LOCK[] = "lk~";       // held by the one writer of the exchange
static const char TEXT_WORK[] = "tx~";  // the new supplementary text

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

// Opens `path` for reading, sharing it with other readers only.
static HANDLE open_read(const char *path)
{
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

// Returns 1 when `path` names a file that can be opened for reading now.
static int file_present(const char *path)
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

// Returns 1 when something stands at `path`.
static int file_exists(const char *path)
{
    return name_state(path) == NAME_TAKEN;
}

// Returns 1 when nothing stands at `path` any more.
static int remove_file(const char *path)
{
    return DeleteFileA(path) || name_state(path) == NAME_FREE;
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

// Reads the file at `path` into a new block as read_whole does; a missing
// file reads as the empty text. Returns 1 when the block holds the file.
static int read_file_text(const char *path, char **block, DWORD *length)
{
    HANDLE file = open_read(path);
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

// Writes `size` bytes into the file `path`, created anew, gives it `time` as
// its three file times unless `time` is null, flushes it to the disk and
// closes it. Returns 1 when every byte was written, the times set and the
// file flushed, 0 otherwise.
static int write_whole(const char *path, const void *bytes, DWORD size, const FILETIME *time)
{
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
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

// Moves the file `from` to `to` durably; `to` is replaced when `replace`.
static int move_file(const char *from, const char *to, int replace)
{
    return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0)) ? 1 : 0;
}

// Replaces the file `path` whole with `bytes`: they go to the work file
// `work` first, flushed, which takes the file's place only once it is
// complete. Returns 1 when done; otherwise the file is as it was.
static int replace_whole(const char *path, const char *work, const void *bytes, DWORD size)
{
    if (write_whole(work, bytes, size, NULL) && move_file(work, path, 1))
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
// Returns the lock's handle, or INVALID_HANDLE_VALUE.
static HANDLE take_lock(const char *name)
{
    for (int tries = 0;; tries++) {
        HANDLE lock = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, NULL);
        // Only a lock file that stands there can be held by another writer;
        // any other failure does not pass with time.
        if (lock != INVALID_HANDLE_VALUE || tries == LOCK_TRIES || !file_exists(name))
            return lock;
        Sleep(LOCK_WAIT_MS);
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

// Where the first result section and a key of it lie in the file's text.
typedef profile_syntax::place result_place;

static const char RESULT[] = "result";

// Finds the first result section of `text` and its first line of `key`, as
// the platform's profile reader finds them.
static void find_result(std::string_view text, const char *key, result_place *where)
{
    *where = profile_syntax::find(text, RESULT, key);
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
    result_place where;
    find_result(text, key, &where);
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
            size_t begin = where.key_line.begin;
            size_t next = where.key_line.next;
            memmove(out + begin, out + next, (size_t)(end - out) - next);
            end -= next - begin;
            find_result(std::string_view(out, (size_t)(end - out)), key, &where);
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
// the write marker's value. Until the store completes, the journal names the
// state to go back to: a store that fails undoes itself from it, and the next
// session undoes a store that a crash interrupted. The store completes when
// its journal moves to the spent name, in one durable step; nothing undoes it
// after that.

// What the exchange held before a store.
struct store_journal {
    int had_data;
    int had_html;
    int had_marker;
    char marker[MAX_PATH]; // the marker's value, when there was one
};

static const char JOURNAL_HEAD[] = "Tamrix store journal 1\r\n";
static const char JOURNAL_END[] = "\r\nend\r\n"; // after the marker line

enum { JOURNAL_NONE, JOURNAL_CUT, JOURNAL_OPEN, JOURNAL_FOREIGN };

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

// Reads the journal at `path` into *before. Returns JOURNAL_OPEN for a whole
// journal, JOURNAL_CUT for one cut short while it was written (no store
// went further than that), JOURNAL_NONE when there is none, JOURNAL_FOREIGN
// for anything else.
static int read_journal(const char *path, store_journal *before)
{
    int name = name_state(path);
    if (name != NAME_TAKEN)
        return name == NAME_FREE ? JOURNAL_NONE : JOURNAL_FOREIGN;
    char *block;
    DWORD size;
    if (!read_file_text(path, &block, &size))
        return JOURNAL_FOREIGN;
    std::string_view text(block, size);
    std::string_view journal_head(JOURNAL_HEAD);
    int state = JOURNAL_FOREIGN;
    memset(before, 0, sizeof *before);
    std::string_view end(JOURNAL_END);
    if (text.size() >= end.size() && tail(text, text.size() - end.size()) == end) {
        std::string_view body = head(text, text.size() - end.size());
        if (take(&body, journal_head) && take(&body, "data=") && take_flag(&body, &before->had_data) &&
            take(&body, "html=") && take_flag(&body, &before->had_html)) {
            before->had_marker = take(&body, "Write=");
            if (before->had_marker ? body.size() < MAX_PATH && body.find_first_of("\r\n") == std::string_view::npos
                                   : body == "NoWrite") {
                memcpy(before->marker, body.data(), before->had_marker ? body.size() : 0);
                state = JOURNAL_OPEN;
            }
        }
    } else if (head(text, journal_head.size()) == head(journal_head, text.size())) {
        state = JOURNAL_CUT;
    }
    LocalFree(block);
    return state;
}

// Puts one document file back as it was before a store: its earlier file
// back from the aside name, or the store's new file removed when there was
// none before (the work file has gone, so it took the place); the work file
// goes. Returns 1 when done.
static int undo_file(const char *path, const char *ending_work, const char *ending_aside, int had)
{
    char work[MAX_PATH];
    char aside[MAX_PATH];
    sibling(work, path, ending_work);
    sibling(aside, path, ending_aside);
    int aside_state = name_state(aside);
    int work_state = name_state(work);
    if (aside_state == NAME_UNKNOWN || work_state == NAME_UNKNOWN)
        return 0;
    int done = 1;
    if (aside_state == NAME_TAKEN)
        done = move_file(aside, path, 1);
    else if (!had && work_state == NAME_FREE)
        done = remove_file(path);
    return done && remove_file(work);
}

// Undoes a store from its journal: the marker is withdrawn, the earlier
// document files come back, then the earlier marker, and the journal goes.
// Each step can be taken again, so an undo that a crash or a failure stops
// is finished by the next one. Returns 1 when the exchange is as it was.
static int undo_store(const store_journal *before)
{
    char journal[MAX_PATH];
    exchange_name(journal, JOURNAL);
    if (!write_result("Write", NULL))
        return 0;
    int files = undo_file(fic_dat, DATA_WORK, DATA_ASIDE, before->had_data);
    files = undo_file(fic_htm, HTML_WORK, HTML_ASIDE, before->had_html) && files;
    return files && (!before->had_marker || write_result("Write", before->marker)) && remove_file(journal);
}

// Brings the exchange back to a whole state after an interrupted store: a
// store whose journal is open is undone, and the work files of one that had
// not started to move files go. The caller holds the exchange's lock.
// Returns 0 when that cannot be done now, or when a file that no store made
// stands under the journal's name: the exchange is then left as it is.
static int recover_exchange(void)
{
    char name[MAX_PATH];
    store_journal before;
    exchange_name(name, JOURNAL);
    int state = read_journal(name, &before);
    if (state == JOURNAL_FOREIGN || (state == JOURNAL_OPEN && !undo_store(&before)))
        return 0;
    if (state == JOURNAL_CUT)
        remove_file(name);
    const char *const work_files[] = {DATA_WORK, HTML_WORK, INI_WORK, SPENT};
    for (const char *ending : work_files) {
        exchange_name(name, ending);
        remove_file(name);
    }
    // An aside copy outlives its store only once the document file is back
    // in place, after the store completed.
    if (file_exists(fic_dat)) {
        sibling(name, fic_dat, DATA_ASIDE);
        remove_file(name);
    }
    if (file_exists(fic_htm)) {
        sibling(name, fic_htm, HTML_ASIDE);
        remove_file(name);
    }
    return 1;
}

// Returns 1 when a name that only an interrupted writer leaves stands beside
// the exchange.
static int exchange_left_over(void)
{
    const char *const endings[] = {JOURNAL, SPENT, DATA_WORK, HTML_WORK, DATA_ASIDE, HTML_ASIDE, INI_WORK, LOCK};
    char name[MAX_PATH];
    for (const char *ending : endings) {
        exchange_name(name, ending);
        if (file_exists(name))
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
    if (file_exists(text_work) || file_exists(text_lock)) {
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
    case 0:
        if (value != NULL)
            *value = 1;
        return 1;
    case 1:
        format_identity(text, size, "Tamrix v%d.%d");
        return 1;
    case 2:
        format_identity(text, size, "Interface Tamrix - v%d.%d");
        return 1;
    case 3:
    case 4:
    case 5:
    case 6:
        if (value != NULL)
            *value = 0;
        return 1;
    case 18:
        // No size comes with these two: the host's buffer holds MAX_PATH
        // bytes, which both texts fit.
        if (text != NULL)
            strcpy(text, "pellivo");
        return 1;
    case 21:
        if (text != NULL)
            strcpy(text, fic_pdf);
        return 1;
    case 22:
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
    return file_present(fic_dat);
}

TAMRIX_EXPORT DWORD *BVX_RecordsList(int *count)
{
    int present = file_present(fic_dat);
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
// hidden or system) that can be opened for writing now; it is neither
// emptied nor changed. Returns 0 otherwise.
static int may_replace(const char *path)
{
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 1;
    if ((attributes & kept) != 0)
        return 0;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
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
    char *text;
    DWORD size;
    if (!read_file_text(fic_ini, &text, &size))
        return 0;
    result_place where;
    find_result(std::string_view(text, size), "Write", &where);
    std::string_view marker = where.key_line.value;
    int ok = editable(std::string_view(text, size)) && marker.size() < MAX_PATH;
    if (ok && where.key) {
        before->had_marker = 1;
        if (!marker.empty())
            memcpy(before->marker, marker.data(), marker.size());
    }
    LocalFree(text);
    return ok;
}

// Stores the two parts as the exchange's document, in one transaction, and
// sets the write marker. The caller holds the exchange's lock. Returns 1 when
// the new document and its marker are in place; 0 when the exchange is as it
// was, or will be once the next session has undone the store.
static int store_document(const void *data, DWORD data_size, const void *html, DWORD html_size,
                          const FILETIME *time)
{
    if (!recover_exchange())
        return 0;
    char data_work[MAX_PATH];
    char html_work[MAX_PATH];
    char data_aside[MAX_PATH];
    char html_aside[MAX_PATH];
    char journal[MAX_PATH];
    char spent[MAX_PATH];
    sibling(data_work, fic_dat, DATA_WORK);
    sibling(html_work, fic_htm, HTML_WORK);
    sibling(data_aside, fic_dat, DATA_ASIDE);
    sibling(html_aside, fic_htm, HTML_ASIDE);
    exchange_name(journal, JOURNAL);
    exchange_name(spent, SPENT);

    // The aside names are free once no store is under way; anything there
    // is no store's, and stays.
    if (name_state(data_aside) != NAME_FREE || name_state(html_aside) != NAME_FREE)
        return 0;

    // Both files are written whole, and flushed, beside their places; a
    // document file that may not be written (read-only, or held by another
    // program) is not replaced, though it might still be moved.
    store_journal before;
    if (!write_whole(data_work, data, data_size, time) || !write_whole(html_work, html, html_size, time) ||
        !may_replace(fic_dat) || !may_replace(fic_htm) || !take_stock(&before) ||
        !write_journal(journal, &before)) {
        remove_file(data_work);
        remove_file(html_work);
        remove_file(journal);
        return 0;
    }

    // From here the journal can undo the store. The marker is withdrawn while
    // the files change places, so it never names a pair that is not whole;
    // a file is never moved over one that was not put aside first.
    int done = (!before.had_marker || write_result("Write", NULL)) &&
               (!before.had_data || move_file(fic_dat, data_aside, 0)) &&
               (!before.had_html || move_file(fic_htm, html_aside, 0)) && move_file(data_work, fic_dat, 0) &&
               move_file(html_work, fic_htm, 0) && write_result("Write", "1") &&
               move_file(journal, spent, 1); // the store completes
    if (!done) {
        undo_store(&before);
        return 0;
    }
    remove_file(spent);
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
