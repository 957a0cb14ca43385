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
// the writer holds a lock file: the exchange's for its INI and document
// files, one of its own for the supplementary text. A document store also
// keeps a journal of what the exchange held before it, so that the next
// session can undo a store that a crash interrupted.

#include <string_view>

#include "fields.h"
#include "files.h"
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
static int ini_stood;          // 1 when the exchange INI file stood as the cabinet was opened

static char field_text[MAX_PATH]; // answer of the text and date fields
static SYSTEMTIME field_date;     // answer of the date fields

// The exchange INI file's text, read whole (see "Reading the exchange INI
// file"), in a block kept from call to call.
static struct {
    char *bytes;  // the block, or null
    DWORD room;   // its size
    DWORD length; // the length of the text in it
    int good;     // it holds the file's text as the last read of this cabinet found it
} ini_copy;

// The block the next read of the INI file goes into: it takes the kept
// block's place only once that read is whole, so that a read that fails
// keeps the text an earlier one found.
static struct {
    char *bytes; // the block, or null
    DWORD room;  // its size
} ini_spare;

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
        if (ini_copy.bytes != NULL)
            LocalFree(ini_copy.bytes);
        if (ini_spare.bytes != NULL)
            LocalFree(ini_spare.bytes);
        ini_copy.bytes = ini_spare.bytes = NULL;
        ini_copy.room = ini_copy.length = ini_spare.room = 0;
        ini_copy.good = 0;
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
// Files (files.h holds the file layer: the waits, opens, reads, writes,
// moves and removals)

// Shows the allocation error box with the operation's caption.
static void alloc_error_box(const char *caption)
{
    MessageBoxA(NULL, ALLOC_ERROR_TEXT, caption, MB_OK | MB_ICONERROR);
}

// Forms in `out` the name of one of the exchange's own work files.
static void exchange_name(char *out, const char *ending)
{
    sibling(out, fic_ini, ending);
}

// Forms in `out` the name `name` of work_names.h beside the file it is
// made from.
static void own_name(char *out, const work_name *name)
{
    const char *const of[] = {fic_ini, fic_dat, fic_htm, DATA_EXT_FILE}; // by work_name_of
    sibling(out, of[name->of], name->ending);
}

// Takes the lock of the exchange's writer.
static HANDLE lock_exchange(void)
{
    char lock[MAX_PATH];
    exchange_name(lock, LOCK);
    return take_lock(lock);
}

// ---------------------------------------------------------------------------
// Reading the exchange INI file
//
// The connector reads the exchange INI file itself, by the line rules of the
// system's profile reader (profile_syntax.h): opened as every other read is,
// waiting out a file that another program holds for a moment, so that a held
// file is told apart from a key that is not there. The file is read whole
// into a block that the module keeps from call to call; it holds the file's
// text as the last read found it, for as long as that read stands in this
// cabinet, and a read that meets a file held for good answers from it.
//
// A file with a UTF-16 or UTF-8 byte-order mark is turned into the ANSI code
// page first, as the system's profile reader turns it; other files are read
// as their bytes.

enum ini_outcome { INI_READ, INI_MISSING, INI_HELD };

// Gives the spare block room for `size` bytes. Returns 0 when the block
// cannot be allocated.
static int make_room(DWORD size)
{
    if (ini_spare.bytes != NULL && ini_spare.room >= size)
        return 1;
    char *block = (char *)LocalAlloc(LMEM_FIXED, size);
    if (block == NULL)
        return 0;
    if (ini_spare.bytes != NULL)
        LocalFree(ini_spare.bytes);
    ini_spare.bytes = block;
    ini_spare.room = size;
    return 1;
}

// Swaps the kept block and the spare one.
static void swap_blocks(void)
{
    char *bytes = ini_copy.bytes;
    DWORD room = ini_copy.room;
    ini_copy.bytes = ini_spare.bytes;
    ini_copy.room = ini_spare.room;
    ini_spare.bytes = bytes;
    ini_spare.room = room;
}

// Turns the kept text into the ANSI code page when it starts with a UTF-16
// (either byte order) or a UTF-8 byte-order mark, as the system's profile
// reader does. Returns 0 when the memory for it cannot be had.
static int to_ansi(void)
{
    const unsigned char *bytes = (const unsigned char *)ini_copy.bytes;
    DWORD length = ini_copy.length;
    int little = length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    int big = length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
    int utf8 = length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    if (!little && !big && !utf8)
        return 1;
    const char *utf8_text = (const char *)bytes + 3;
    int utf8_length = utf8 ? (int)(length - 3) : 0;
    int units = !utf8 ? (int)((length - 2) / 2)
                : utf8_length > 0 ? MultiByteToWideChar(CP_UTF8, 0, utf8_text, utf8_length, NULL, 0)
                                  : 0;
    WCHAR *wide = (WCHAR *)LocalAlloc(LMEM_FIXED, (SIZE_T)units * sizeof(WCHAR) + sizeof(WCHAR));
    if (wide == NULL)
        return 0;
    if (utf8 && units > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8_text, utf8_length, wide, units);
    for (int i = 0; !utf8 && i < units; i++) {
        const unsigned char *unit = bytes + 2 + 2 * i;
        wide[i] = (WCHAR)(little ? unit[0] | unit[1] << 8 : unit[0] << 8 | unit[1]);
    }
    int size = units > 0 ? WideCharToMultiByte(CP_ACP, 0, wide, units, NULL, 0, NULL, NULL) : 0;
    char *text = (char *)LocalAlloc(LMEM_FIXED, (SIZE_T)size + 1);
    if (text != NULL && size > 0)
        WideCharToMultiByte(CP_ACP, 0, wide, units, text, size, NULL, NULL);
    LocalFree(wide);
    if (text == NULL)
        return 0;
    LocalFree(ini_copy.bytes);
    ini_copy.bytes = text;
    ini_copy.room = (DWORD)size + 1;
    ini_copy.length = (DWORD)size;
    return 1;
}

// Reads the exchange INI file whole into the kept block, waiting out what
// passes: a read that a network share fails is made again from the open.
// Returns INI_READ when the block holds its text; INI_MISSING when
// there is no file to read (no cabinet, no file, a folder in its place): the
// text is then forgotten; INI_HELD when the file stands there and cannot be
// read within the wait, or its read fails for another reason, the block
// still holding what an earlier read of this cabinet found, if one did.
static ini_outcome read_ini(void)
{
    if (fic_ini[0] == 0) {
        ini_copy.good = 0;
        return INI_MISSING;
    }
    for (int tries = 0;;) {
        HANDLE file = open_read(fic_ini);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            DWORD attributes = GetFileAttributesA(fic_ini);
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
                (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
                ini_copy.good = 0;
                return INI_MISSING;
            }
            return INI_HELD;
        }
        DWORD high = 0;
        DWORD size = GetFileSize(file, &high);
        ini_outcome read = INI_HELD;
        if (high == 0 && size != INVALID_FILE_SIZE && make_room(size + 1)) {
            DWORD done = 0;
            if (size == 0 || (ReadFile(file, ini_spare.bytes, size, &done, NULL) && done == size)) {
                DWORD kept_length = ini_copy.length;
                swap_blocks();
                ini_copy.length = size;
                if (to_ansi()) {
                    read = INI_READ;
                    ini_copy.good = 1;
                    // The next read of a file of this size allocates nothing.
                    make_room(ini_copy.room);
                } else {
                    swap_blocks();
                    ini_copy.length = kept_length;
                }
            }
        }
        DWORD error = GetLastError();
        CloseHandle(file);
        // A read that a network share failed is made again once it is back.
        if (read == INI_READ || !redo_whole(&tries, error, fic_ini))
            return read;
    }
}

// The answer of the kept text for `key` of `section`.
static profile_syntax::answer ini_answer(const char *section, const char *key)
{
    return profile_syntax::read(std::string_view(ini_copy.bytes, ini_copy.length), section, key);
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

// Forms in `out` (MAX_PATH bytes) the path of the file that `file` is open
// on, every link on the way resolved: the file that the practice application
// reads through the exchange INI file's name, which the edited copy must
// replace (a move over the name would replace a link by a plain file).
// Windows answers with the prefix \\?\, which the connector's calls do not
// take: a drive's path loses it, a share's \\?\UNC\ becomes \\. Returns 0
// when the system cannot say, or the path does not fit.
static int file_path_of(HANDLE file, char *out)
{
    char path[MAX_PATH + 8];
    DWORD length = GetFinalPathNameByHandleA(file, path, sizeof path, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= sizeof path)
        return 0;
    const char *rest = path;
    const char *lead = "";
    if (length >= 8 && memcmp(path, "\\\\?\\UNC\\", 8) == 0) {
        rest = path + 8;
        lead = "\\\\";
    } else if (length >= 4 && memcmp(path, "\\\\?\\", 4) == 0) {
        rest = path + 4;
    }
    if (strlen(lead) + strlen(rest) >= MAX_PATH)
        return 0;
    strcpy(out, lead);
    strcpy(out + strlen(lead), rest);
    return 1;
}

// A 64-bit digest, for telling texts apart (not against an attacker: the
// practice application and the connector are on one side). FNV-1a taken
// eight bytes at a time, each step folding the product's high half into its
// low half so that every bit of a word reaches every bit of the digest: a
// store over an earlier pair digests both documents, which may be hundreds
// of MiB, and a byte at a time took about a second for 256 MiB. The bytes
// past the last whole word of a call are taken one at a time, so a text
// given in parts has the digest of the whole only where every part but the
// last is a whole number of words (the file reads are: IDENTIFY_CHUNK and
// IDENTIFY_BLOCK).
typedef unsigned long long text_digest;

static const text_digest DIGEST_START = 14695981039346656037ULL;
static const text_digest DIGEST_PRIME = 1099511628211ULL;

// Returns `digest` carried over `bytes`.
static text_digest digest_more(text_digest digest, std::string_view bytes)
{
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        unsigned long long word;
        memcpy(&word, bytes.data() + at, 8);
        digest = (digest ^ word) * DIGEST_PRIME;
        digest ^= digest >> 32;
    }
    for (; at < bytes.size(); at++) {
        digest ^= (unsigned char)bytes[at];
        digest *= DIGEST_PRIME;
    }
    return digest;
}

// Whether this cabinet has seen another program write the exchange INI file
// under the connector's edits: the file was other than known just before a
// move, or a moment after it, or other than the connector's last edit left
// it when the next edit began, or away for a moment (a sync client moves it
// away and back). Until then no edit waits to look again (result_stays):
// in an exchange that nobody else writes, the look only costs its wait.
static int ini_shared;
static int ini_left_known;   // whether ini_left holds a digest
static text_digest ini_left; // the digest of the text the connector's last edit left

enum ini_text_state { INI_FOUND, INI_ABSENT, INI_UNREAD };

// Reads the exchange INI file whole into a new block of its own, for an edit
// of its result section (the field reads keep theirs: read_ini), and,
// unless `path` is null, the path of the file it read into
// `path` (MAX_PATH bytes; file_path_of). A file missing where one stood as
// the cabinet was opened has gone for a moment (a sync client renames it
// away and back) and is waited for as a held file is; where none stood, it
// reads as the empty text and `path` is its name. Returns INI_FOUND, INI_ABSENT
// for the empty text of a file that is not there, or INI_UNREAD when it
// cannot be read now (no block then).
static ini_text_state read_ini_text(char **block, DWORD *length, char *path)
{
    *block = NULL;
    for (int tries = 0;;) {
        HANDLE file = open_read(fic_ini);
        if (file != INVALID_HANDLE_VALUE) {
            int read = (path == NULL || file_path_of(file, path)) && read_whole(file, block, length) == READ_DONE;
            DWORD error = GetLastError();
            CloseHandle(file);
            if (read)
                return INI_FOUND;
            // A network share that dropped is read again once it is back.
            if (!redo_whole(&tries, error, fic_ini))
                return INI_UNREAD;
            continue;
        }
        DWORD error = GetLastError();
        name_look name = name_state(fic_ini);
        // A file that was away as it was opened, and is back now, is opened
        // again.
        int back = name == NAME_TAKEN && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
        if (name != NAME_FREE && !back)
            return INI_UNREAD;
        if (!back && !ini_stood) {
            *block = (char *)LocalAlloc(LMEM_FIXED, 1);
            if (*block == NULL)
                return INI_UNREAD;
            **block = 0;
            *length = 0;
            if (path != NULL)
                strcpy(path, fic_ini);
            return INI_ABSENT;
        }
        // Whatever took the file away may bring an older copy back.
        ini_shared = 1;
        if (!wait_again(&tries))
            return INI_UNREAD;
    }
}

// The exchange INI file as a writer of the exchange last read it, or wrote
// it itself: its text, in which state, and the file it was read from. A
// store carries it from its first read through the withdrawal of the marker
// and the marker, so that the file is read whole once per store: every edit
// is made on the text known, and the check before each move (put_edit)
// tells whether the file still holds it. A text known wrongly costs one
// edit more, never a file replaced over another program's write.
struct ini_known {
    ini_text_state state; // INI_FOUND or INI_ABSENT; INI_UNREAD: nothing known
    char path[MAX_PATH];  // the file read (file_path_of)
    char *text;           // a block of its own, or null
    DWORD length;
};

// Forgets the text known.
static void forget_ini(ini_known *known)
{
    if (known->text != NULL)
        LocalFree(known->text);
    known->text = NULL;
    known->length = 0;
    known->state = INI_UNREAD;
}

// Takes `text` (a block), read in `state` from the file at `path`, as the
// text known, in place of what was known.
static void know_text(ini_known *known, ini_text_state state, char *text, DWORD length, const char *path)
{
    if (known->text != NULL)
        LocalFree(known->text);
    known->state = state;
    known->text = text;
    known->length = length;
    if (path != known->path)
        strcpy(known->path, path);
}

// Reads the exchange INI file into `known` unless its text is known.
// Returns 0 when it cannot be read now.
static int know_ini(ini_known *known)
{
    if (known->state != INI_UNREAD)
        return 1;
    known->state = read_ini_text(&known->text, &known->length, known->path);
    if (known->state == INI_UNREAD)
        return 0;
    if (ini_left_known && digest_more(DIGEST_START, std::string_view(known->text, known->length)) != ini_left)
        ini_shared = 1;
    return 1;
}

// Returns 1 when the exchange INI file still reads as the text known, from
// the same file: nothing has written it since. Otherwise what it reads now
// becomes the text known (or nothing, when it cannot be read).
static int ini_unchanged(ini_known *known)
{
    char *now;
    DWORD size = 0;
    char now_path[MAX_PATH];
    ini_text_state now_state = read_ini_text(&now, &size, now_path);
    int same = now_state != INI_UNREAD && now_state == known->state && strcmp(now_path, known->path) == 0 &&
               std::string_view(now, size) == std::string_view(known->text, known->length);
    if (same) {
        LocalFree(now);
        return 1;
    }
    ini_shared = 1;
    if (now_state == INI_UNREAD)
        forget_ini(known);
    else
        know_text(known, now_state, now, size, now_path);
    return 0;
}

enum edit_outcome { EDIT_MOVED, EDIT_UNCHANGED, EDIT_AGAIN, EDIT_FAILED };

// Moves the edited copy `work` over the exchange INI file whose text is
// known, unless another program has written the file since. Comparing the
// bytes costs one more read of a small file (under Wine less than the
// file's identity and write time would, and a write time does not change
// within a second on some file systems). The move is tried once: a program
// that holds the file may be writing it, so after the wait the file is read
// again. Where no file stood, the move must find the name free, so that a
// file another program made meanwhile is edited, not replaced. Returns
// EDIT_MOVED, or EDIT_AGAIN when the edit must be made again on the new
// text.
static edit_outcome put_edit(ini_known *known, const char *work, int *waits)
{
    if (!ini_unchanged(known))
        return EDIT_AGAIN;
    ini_text_state state = known->state;
    if (MoveFileExA(work, known->path, state == INI_FOUND ? MOVE_REPLACE | MOVE_DURABLE : MOVE_DURABLE)) {
        ini_stood = 1;
        return EDIT_MOVED;
    }
    DWORD error = GetLastError();
    char path[MAX_PATH];
    strcpy(path, known->path);
    forget_ini(known);
    SetLastError(error);
    if (state == INI_ABSENT && error == ERROR_ALREADY_EXISTS)
        return name_taken(path) ? EDIT_AGAIN : EDIT_FAILED;
    return wait_out(waits, work, path) ? EDIT_AGAIN : EDIT_FAILED;
}

// Forms in `out` the name of the INI file's work file, beside the file at
// `path`. Returns 0 when that name would be the file's own or outside its
// folder (a file's name of fewer than three characters).
static int ini_work_name(char *out, const char *path)
{
    size_t length = strlen(path);
    size_t name = length;
    while (name > 0 && path[name - 1] != '\\' && path[name - 1] != '/')
        name--;
    sibling(out, path, INI_WORK);
    return length - name >= strlen(INI_WORK) && strcmp(out, path) != 0;
}

// One edit of the exchange INI file: sets `key` of the result section of
// the text known (read first when none is) to `value` (removes it when
// `value` is null), writes the new text to its work file and puts it in
// place (put_edit); the new text is then the one known. Returns an EDIT_
// outcome, EDIT_UNCHANGED when the text already says so.
static edit_outcome edit_ini(ini_known *known, const char *key, const char *value, int *waits)
{
    if (!know_ini(known))
        return EDIT_FAILED;
    std::string_view old_text(known->text, known->length);
    size_t room = known->length + strlen(key) + (value != NULL ? strlen(value) : 0) + 16;
    char *new_text = editable_text(old_text.data(), old_text.size()) ? (char *)LocalAlloc(LMEM_FIXED, room) : NULL;
    if (new_text == NULL)
        return EDIT_FAILED;
    edit_outcome outcome = EDIT_FAILED;
    size_t length = edit_result(old_text, key, value, new_text);
    char work[MAX_PATH];
    // Removing what is not there changes nothing, and creates no file.
    if (std::string_view(new_text, length) == old_text) {
        outcome = EDIT_UNCHANGED;
    } else if (ini_work_name(work, known->path)) {
        if (write_whole(work, new_text, (DWORD)length, NULL))
            outcome = put_edit(known, work, waits);
        if (outcome != EDIT_MOVED)
            remove_file(work);
    }
    if (outcome == EDIT_MOVED || outcome == EDIT_UNCHANGED) {
        ini_left = digest_more(DIGEST_START, std::string_view(new_text, length));
        ini_left_known = 1;
    }
    if (outcome == EDIT_MOVED) {
        char path[MAX_PATH];
        strcpy(path, known->path);
        know_text(known, INI_FOUND, new_text, (DWORD)length, path);
    } else {
        LocalFree(new_text);
    }
    return outcome;
}

enum {
    EDIT_TRIES = 16,
    SETTLE_MS = 10,
};

// Returns 1 when, a moment after the edit took its place, the exchange INI
// file still says that `key` is `value` (or has no `key`, for null), or
// cannot be read to say otherwise. Another program that read the file just
// before the move and writes it back from what it read just after (the
// profile functions rewrite the whole file so; a sync client moves its copy
// back) undoes the edit within that moment. A file that reads otherwise
// than the text known makes the text known be forgotten. Where this cabinet
// has seen no other writer (ini_shared), there is nothing to wait for.
static int result_stays(ini_known *known, const char *key, const char *value)
{
    if (!ini_shared)
        return 1;
    // The moment is the call's to wait like any other; with the account
    // spent, the file is looked at once.
    spend(SETTLE_MS);
    char *text;
    DWORD size;
    if (read_ini_text(&text, &size, NULL) == INI_UNREAD)
        return 1;
    profile_syntax::place where = find_result(std::string_view(text, size), key);
    int stays = value == NULL ? !where.key : where.key && where.key_line.value == profile_syntax::trim(value);
    if (std::string_view(text, size) != std::string_view(known->text, known->length))
        forget_ini(known);
    LocalFree(text);
    return stays;
}

// Sets `key` of the result section to `value`, or removes it when `value` is
// null, and puts the new text in place of the exchange INI file; an INI file
// that another program writes meanwhile, before the move or just after it,
// is edited again, a few times at most. The edits start from the text in
// `known`, and leave the last text read or written there; with `known`
// null, the file is read first. The caller holds the exchange's lock.
// Returns 1 when the file says what was asked.
static int write_result_known(ini_known *known, const char *key, const char *value)
{
    int waits = 0;
    for (int edits = 0; edits < EDIT_TRIES; edits++) {
        edit_outcome outcome = edit_ini(known, key, value, &waits);
        if (outcome == EDIT_FAILED)
            return 0;
        if (outcome == EDIT_UNCHANGED || (outcome == EDIT_MOVED && result_stays(known, key, value)))
            return 1;
    }
    return 0;
}

// Sets `key` of the result section as write_result_known does, reading the
// file first.
static int write_result(const char *key, const char *value)
{
    ini_known known = {INI_UNREAD, {0}, NULL, 0};
    int done = write_result_known(&known, key, value);
    forget_ini(&known);
    return done;
}

// ---------------------------------------------------------------------------
// The store journal and recovery
//
// Before a store takes the first of the exchange's files away, its journal
// records what the exchange held and what the store is about to put there:
// the identity (size and a digest of the bytes) of each earlier document
// file, or that there was none, and of each new file; the write marker's
// value; and what the exchange was, so that the journal is played into no
// other: a digest of the INI file outside its result sections (the practice
// application's part, which the connector never writes), and a digest of the
// whole file as the store leaves it once the marker is withdrawn. While the
// journal stands open under its name (jn~), it names the state to go back
// to: a store that fails undoes itself from it, and the next session undoes
// a store that a crash or a power cut interrupted. Once the new pair stands,
// the store commits by moving the journal to its committed name (js~).
//
// A journal is played only into the exchange it was written for. One that
// the next session finds beside an exchange whose INI file has been
// rewritten since (the practice application prepared the next patient at
// the same path) is neither undone nor finished: the new files that the
// store moved into the exchange's places go where the identities the
// journal gives show them standing, then its aside copies, its work files
// and the journal itself; no marker is written and any other file is left as
// the practice application left it. A journal of the earlier format carries
// nothing that binds it, so it is never played either: it goes with the
// work files and the aside copies, and the document files and the marker
// stay as they stand.
//
// A committed store's marker is set again by the next session only while the
// INI file is byte for byte as the store left it before the marker (so the
// practice application has neither cleared the marker nor rewritten the
// file since) and both document files are the store's; the store removes its
// committed journal written through right after the marker, so a js~ that
// stands means the marker was never seen for more than that instant.
//
// Durability is reasoned against a disk that keeps a write only once its file
// is flushed, and a create, move or removal only once its folder is synced (a
// move written through syncs it, and with it every earlier step in the
// folder); what is not yet durable reaches the disk in any combination and
// in any order, two steps on one name included. So no step that is not yet
// durable ever shares a name with another such step that it depends on. A
// store goes:
//
//  1. The new files are written to their work names (da~, ht~) and flushed;
//     the journal to its work name (jw~), flushed, and moved to jn~ written
//     through. Nothing reads a work file: a cut here leaves work files, the
//     journal's perhaps cut or zero-filled, and the next session removes
//     them. jn~ only ever names a whole journal, and it is on the disk before
//     any file of the exchange moves. A store into an exchange that holds no
//     document file and no marker (as the practice application hands a new
//     one over) needs nothing of that: all its journal has to say is that
//     the exchange was empty, which its name says. It is an empty file made
//     under jw~ and moved to je~ written through: whole wherever its name
//     stands, with no bytes to flush.
//  2. The marker is withdrawn (the INI file replaced, written through), so
//     that it never names a pair while the files change places.
//  3. The earlier files move aside (d~~, h~~), the last of these moves
//     written through: both are on the disk before a new file takes an
//     earlier file's name, whatever order the disk keeps them in.
//  4. The new files move into place, the last move written through. Until it
//     returns, either may be on the disk, and the journal undoes each: an
//     aside copy that is the earlier file by its identity goes back over its
//     place, a new file that took a place the exchange did not have goes.
//  5. The commit: jn~ moves to js~. It is not written through: the marker's
//     move after it syncs the folder, and until then either name is sound
//     (jn~ is undone; js~ is finished, the moves of 4 being on the disk). A
//     store into an empty exchange has no commit: its marker is one, since
//     no marker stood before it and the marker goes on the disk only after
//     the new pair; the next session finds je~ with a marker over both
//     document files (the store stands: je~ goes) or without one (the new
//     files go where they stand, each removal on the disk before je~ goes).
//  6. The marker is set (the INI file replaced, written through). The store
//     answers 1 from here on only.
//  7. js~ goes, written through, then the aside copies. A cut leaves the
//     copies, and the next session removes them. je~ goes without a sync: a
//     je~ that a cut keeps beside the marker is settled as the store that
//     stands; and once the practice application has taken the document and
//     cleared the marker, one kept with it makes the next session remove the
//     pair the practice application took, and mark nothing.
//
// Each sync is needed (the power-cut test takes each one out of a store's
// record in turn and finds a cut that leaves the exchange wrong), and no
// other is made. A store into an empty exchange makes 6: the flush of da~
// and of ht~ (else a cut keeps their moves over zeros), je~'s move written
// through (else the new files may stand on the disk with no journal to undo
// them), the last move of 4 (else the marker may stand on the disk over a
// pair that is not), and the flush and the move written through of the INI
// file's edit (else it may stand over zeros, or the answer 1 be lost). A
// store over an earlier pair makes 11: those of da~ and ht~; the journal's
// flush (its bytes bind it to its exchange and name the files and the
// marker to go back to, and a cut may keep jn~ over zeros) and its move
// written through; the flush and the move of the marker's withdrawal (else
// the earlier files may leave their names, on the disk, while the marker
// still names them); the last aside move of 3; the last move of 4; the
// marker's flush and move; and js~'s removal written through (else a cut
// may bring js~ back after the practice application has cleared the
// marker, and the next session set it again). A description makes 2: its
// INI file edit's flush and move.
//
// Each move that needs its target free is made without replacing: a name
// that something else took is answered as a failure, never taken for a step
// of the store's own, and an undo moves back only what its identity shows
// the store moved. An undo changes only what must change, each step on the
// disk before the next: the marker is withdrawn only when a file must move
// back, each file moves back written through, the earlier marker is put back
// only where it differs and only over the earlier pair whole, and the
// journal goes last. Each step can be taken again, so an undo that a failure,
// a crash or a power cut stops is finished by the next.

// Returns the digest of the lines of `text` outside every result section,
// each without its line end: what the connector's own edits never change.
static text_digest exchange_digest(std::string_view text)
{
    text_digest digest = DIGEST_START;
    int in_result = 0;
    profile_syntax::line line;
    for (size_t at = 0; profile_syntax::next(text, at, line);) {
        if (line.kind == profile_syntax::kind::section)
            in_result = profile_syntax::same_name(line.name, RESULT);
        if (!in_result)
            digest = digest_more(digest_more(digest, line.text), "\n");
    }
    return digest;
}

// What the exchange INI file holds now, as the journal and the recovery see
// it.
struct exchange_stock {
    text_digest exchange;  // the file outside its result sections
    text_digest whole;     // the whole file
    text_digest withdrawn; // the whole file once its marker is withdrawn
    int can_edit;          // 8-bit text with a marker a journal can keep
    int had_marker;
    char marker[MAX_PATH]; // the marker's value, when there is one
};

// Reads the exchange INI file into *stock, unless its text is known in
// `known` (which then keeps the text read); a missing file reads as the
// empty text. Returns 0 when it cannot be read now.
static int read_stock_known(exchange_stock *stock, ini_known *known)
{
    memset(stock, 0, sizeof *stock);
    if (!know_ini(known))
        return 0;
    DWORD size = known->length;
    std::string_view text(known->text, size);
    profile_syntax::place where = find_result(text, "Write");
    std::string_view marker = where.key_line.value;
    int done = 1;
    stock->exchange = exchange_digest(text);
    stock->whole = stock->withdrawn = digest_more(DIGEST_START, text);
    stock->can_edit = editable_text(text.data(), text.size()) && marker.size() < MAX_PATH;
    stock->had_marker = stock->can_edit && where.key;
    if (stock->had_marker) {
        if (!marker.empty())
            memcpy(stock->marker, marker.data(), marker.size());
        char *left = (char *)LocalAlloc(LMEM_FIXED, size + 16);
        if (left != NULL) {
            size_t length = edit_result(text, "Write", NULL, left);
            stock->withdrawn = digest_more(DIGEST_START, std::string_view(left, length));
            LocalFree(left);
        } else {
            done = 0;
        }
    }
    return done;
}

// Reads the exchange INI file into *stock as read_stock_known does.
static int read_stock(exchange_stock *stock)
{
    ini_known known = {INI_UNREAD, {0}, NULL, 0};
    known.state = read_ini_text(&known.text, &known.length, NULL);
    int done = known.state != INI_UNREAD && read_stock_known(stock, &known);
    forget_ini(&known);
    return done;
}

// Which file stands under a name: none, or one of this size and digest of
// its bytes. A file's bytes, not its times, tell it: a copy keeps its times,
// and a power cut may keep a name without the time a store gave its file.
struct file_identity {
    int present;
    DWORD size_high;
    DWORD size;
    text_digest digest;
};

enum {
    IDENTIFY_CHUNK = 16384,         // the reads of a file's identity, when no larger block can be had
    IDENTIFY_BLOCK = 256 * 1024,    // their block, for a file larger than the chunk
};
// A file read in parts has the digest of its bytes in one part only where
// every part but the last is a whole number of the digest's words.
static_assert(IDENTIFY_CHUNK % 8 == 0 && IDENTIFY_BLOCK % 8 == 0, "identity reads in whole words");

// Reads the rest of the open file into out->size and out->digest. Returns 0
// when it could not be read whole, with the error the last one.
static int digest_file(HANDLE file, file_identity *out)
{
    out->present = 1;
    out->size = GetFileSize(file, &out->size_high);
    out->digest = DIGEST_START;
    int done = out->size != INVALID_FILE_SIZE || GetLastError() == ERROR_SUCCESS;
    unsigned long long left = (unsigned long long)out->size_high << 32 | out->size;
    char chunk[IDENTIFY_CHUNK];
    char *block = chunk;
    DWORD room = IDENTIFY_CHUNK;
    // A file larger than the chunk is read in fewer, larger reads.
    if (done && left > IDENTIFY_CHUNK) {
        char *larger = (char *)LocalAlloc(LMEM_FIXED, IDENTIFY_BLOCK);
        if (larger != NULL) {
            block = larger;
            room = IDENTIFY_BLOCK;
        }
    }
    while (done && left > 0) {
        DWORD want = left < room ? (DWORD)left : room;
        DWORD got = 0;
        done = ReadFile(file, block, want, &got, NULL) && got == want;
        if (done)
            out->digest = digest_more(out->digest, std::string_view(block, got));
        left -= got;
    }
    if (block != chunk) {
        DWORD error = GetLastError();
        LocalFree(block);
        SetLastError(error);
    }
    return done;
}

// Reads into *out which file stands at `path`, opening it with `access`,
// waiting out what passes: a read that a network share fails is made again
// from the open. With `replaced`, the file is one that the caller will move
// away: a read-only, hidden or system file, or one that cannot be opened
// for writing now or within the wait (another program holds it), answers 0,
// and nothing of it is changed. Returns 0 when it cannot be told now (a
// folder stands there, or the file cannot be read).
static int identify_as(const char *path, file_identity *out, int replaced)
{
    for (int tries = 0;;) {
        memset(out, 0, sizeof *out);
        DWORD attributes;
        name_look name = name_attributes(path, &attributes);
        if (name != NAME_TAKEN)
            return name == NAME_FREE;
        if (replaced && (attributes & KEPT_ATTRIBUTES) != 0)
            return 0;
        HANDLE file = replaced ? open_file(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL)
                               : open_read(path);
        if (file == INVALID_HANDLE_VALUE)
            return 0;
        int done = digest_file(file, out);
        DWORD error = GetLastError();
        CloseHandle(file);
        if (done)
            return 1;
        if (!redo_whole(&tries, error, path))
            return 0;
    }
}

// Reads into *out which file stands at `path`, as identify_as does.
static int identify(const char *path, file_identity *out)
{
    return identify_as(path, out, 0);
}

// Sets *out to the identity of a file of these bytes.
static void identify_bytes(const void *bytes, DWORD size, file_identity *out)
{
    memset(out, 0, sizeof *out);
    out->present = 1;
    out->size = size;
    out->digest = digest_more(DIGEST_START, std::string_view((const char *)bytes, size));
}

// Returns 1 when both name a file, and the same one.
static int same_file(const file_identity *a, const file_identity *b)
{
    return a->present && b->present && a->size_high == b->size_high && a->size == b->size && a->digest == b->digest;
}

// What the exchange held before a store, and what the store puts there.
struct store_journal {
    text_digest exchange; // the INI file outside its result sections
    text_digest left;     // the whole INI file once the marker is withdrawn
    file_identity earlier_data;
    file_identity earlier_html;
    file_identity new_data;
    file_identity new_html;
    int had_marker;
    char marker[MAX_PATH]; // the marker's value, when there was one
    int fresh;             // the exchange held no document file and no marker: the journal is je~, empty
};

static const char JOURNAL_HEAD[] = "Tamrix store journal 2\r\n";
static const char OLD_JOURNAL_HEAD[] = "Tamrix store journal 1\r\n";
static const char JOURNAL_END[] = "\r\nend\r\n"; // after the marker line

enum journal_state { JOURNAL_NONE, JOURNAL_WHOLE, JOURNAL_OLD, JOURNAL_BROKEN, JOURNAL_UNREAD };

static const char HEX_DIGITS[] = "0123456789abcdef";

// Writes `value` as 8 hex digits at `out`; returns the end.
static char *put_hex(char *out, DWORD value)
{
    for (int shift = 28; shift >= 0; shift -= 4)
        *out++ = HEX_DIGITS[(value >> shift) & 15];
    return out;
}

// Writes a digest as 16 hex digits at `out`; returns the end.
static char *put_digest_hex(char *out, text_digest digest)
{
    return put_hex(put_hex(out, (DWORD)(digest >> 32)), (DWORD)digest);
}

// Writes the line "key=" and the identity: "-" for no file, else its size
// and digest in hex.
static char *put_identity(char *out, const char *key, const file_identity *file)
{
    out = append(out, key);
    if (!file->present)
        out = append(out, "-");
    else {
        out = put_hex(put_hex(out, file->size_high), file->size);
        out = put_digest_hex(append(out, " "), file->digest);
    }
    return append(out, "\r\n");
}

// Writes the line "key=" and a digest in hex.
static char *put_digest(char *out, const char *key, text_digest digest)
{
    return append(put_digest_hex(append(out, key), digest), "\r\n");
}

// Writes the journal of a store, flushed. Returns 1 when done.
static int write_journal(const char *path, const store_journal *journal)
{
    char text[sizeof JOURNAL_HEAD + MAX_PATH + 256];
    char *end = append(text, JOURNAL_HEAD);
    end = put_digest(end, "exchange=", journal->exchange);
    end = put_digest(end, "left=", journal->left);
    end = put_identity(end, "data=", &journal->earlier_data);
    end = put_identity(end, "html=", &journal->earlier_html);
    end = put_identity(end, "new data=", &journal->new_data);
    end = put_identity(end, "new html=", &journal->new_html);
    end = append(end, journal->had_marker ? "Write=" : "NoWrite");
    if (journal->had_marker)
        end = append(end, journal->marker);
    end = append(end, JOURNAL_END);
    return write_whole(path, text, (DWORD)(end - text), NULL);
}

// Returns 1 when `text` starts with `part`, and moves it past it.
static int take(std::string_view *text, std::string_view part)
{
    if (head(*text, part.size()) != part)
        return 0;
    text->remove_prefix(part.size());
    return 1;
}

// Reads 8 hex digits into *value and moves `text` past them.
static int take_hex(std::string_view *text, DWORD *value)
{
    *value = 0;
    for (int i = 0; i < 8; i++) {
        const char *digit = text->empty() || text->front() == 0 ? NULL : strchr(HEX_DIGITS, text->front());
        if (digit == NULL)
            return 0;
        *value = *value << 4 | (DWORD)(digit - HEX_DIGITS);
        text->remove_prefix(1);
    }
    return 1;
}

// Reads a digest as 16 hex digits into *digest and moves `text` past them.
static int take_digest_hex(std::string_view *text, text_digest *digest)
{
    DWORD high = 0;
    DWORD low = 0;
    int done = take_hex(text, &high) && take_hex(text, &low);
    *digest = (text_digest)high << 32 | low;
    return done;
}

// Reads a line that put_identity wrote.
static int take_identity(std::string_view *text, const char *key, file_identity *file)
{
    memset(file, 0, sizeof *file);
    if (!take(text, key))
        return 0;
    if (take(text, "-\r\n"))
        return 1;
    file->present = 1;
    return take_hex(text, &file->size_high) && take_hex(text, &file->size) && take(text, " ") &&
           take_digest_hex(text, &file->digest) && take(text, "\r\n");
}

// Reads a line that put_digest wrote.
static int take_digest(std::string_view *text, const char *key, text_digest *digest)
{
    return take(text, key) && take_digest_hex(text, digest) && take(text, "\r\n");
}

// Reads the journal at `path` into *journal. Returns JOURNAL_WHOLE for a
// whole journal; JOURNAL_OLD for one of the earlier format, which nothing
// binds to an exchange; JOURNAL_BROKEN for anything else that stands there (a
// journal takes its name only whole, so no file moved under it); JOURNAL_NONE
// when nothing stands there; JOURNAL_UNREAD when it cannot be read now.
static journal_state read_journal(const char *path, store_journal *journal)
{
    name_look name = name_state(path);
    if (name != NAME_TAKEN)
        return name == NAME_FREE ? JOURNAL_NONE : JOURNAL_UNREAD;
    char *block;
    DWORD size;
    if (!read_file_text(path, &block, &size))
        return JOURNAL_UNREAD;
    std::string_view body(block, size);
    std::string_view end(JOURNAL_END);
    journal_state state = head(body, strlen(OLD_JOURNAL_HEAD)) == OLD_JOURNAL_HEAD ? JOURNAL_OLD : JOURNAL_BROKEN;
    memset(journal, 0, sizeof *journal);
    if (body.size() >= end.size() && tail(body, body.size() - end.size()) == end) {
        body = head(body, body.size() - end.size());
        if (take(&body, JOURNAL_HEAD) && take_digest(&body, "exchange=", &journal->exchange) &&
            take_digest(&body, "left=", &journal->left) && take_identity(&body, "data=", &journal->earlier_data) &&
            take_identity(&body, "html=", &journal->earlier_html) &&
            take_identity(&body, "new data=", &journal->new_data) &&
            take_identity(&body, "new html=", &journal->new_html) && journal->new_data.present &&
            journal->new_html.present) {
            journal->had_marker = take(&body, "Write=");
            if (journal->had_marker ? body.size() < MAX_PATH && body.find_first_of(std::string_view("\r\n\0", 3)) ==
                                                                     std::string_view::npos
                                    : body == "NoWrite") {
                if (journal->had_marker && !body.empty())
                    memcpy(journal->marker, body.data(), body.size());
                state = JOURNAL_WHOLE;
            }
        }
    }
    LocalFree(block);
    return state;
}

// Sets the write marker to `value`, or withdraws it when `value` is null,
// unless it already is so, editing the text it read to tell. Returns 1 when
// the file says so.
static int set_marker(const char *value)
{
    ini_known known = {INI_UNREAD, {0}, NULL, 0};
    exchange_stock now;
    int done = read_stock_known(&now, &known) && now.can_edit &&
               ((value == NULL ? !now.had_marker : now.had_marker && strcmp(now.marker, value) == 0) ||
                write_result_known(&known, "Write", value));
    forget_ini(&known);
    return done;
}

enum moved_place { MOVED_NONE, MOVED_ASIDE, MOVED_IN, MOVED_LOST, MOVED_UNKNOWN };

// Returns where a store left the document file `path`, by the identities of
// its journal: MOVED_ASIDE when the earlier file stands under the aside name,
// MOVED_IN when the store's new file took a place the exchange did not have,
// MOVED_NONE when the place is as it was, MOVED_LOST when it cannot be put
// back as it was (the earlier file is nowhere, or a file the store did not
// make stands where there was none), MOVED_UNKNOWN when the system could not
// look.
static moved_place moved_state(const char *path, const char *ending_aside, const file_identity *earlier,
                       const file_identity *made)
{
    char aside[MAX_PATH];
    sibling(aside, path, ending_aside);
    file_identity at_aside;
    file_identity at_path;
    if (!identify(aside, &at_aside) || !identify(path, &at_path))
        return MOVED_UNKNOWN;
    if (earlier->present) {
        if (same_file(&at_aside, earlier))
            return MOVED_ASIDE;
        return same_file(&at_path, earlier) ? MOVED_NONE : MOVED_LOST;
    }
    if (!at_path.present)
        return MOVED_NONE;
    return same_file(&at_path, made) ? MOVED_IN : MOVED_LOST;
}

// Moves the document file `path` back as moved_state found it, written
// through: the earlier file over its place, or the new file away. Returns 1
// when done.
static int move_back(const char *path, const char *ending_aside, moved_place moved)
{
    char aside[MAX_PATH];
    switch (moved) {
    case MOVED_ASIDE:
        sibling(aside, path, ending_aside);
        return move_file(aside, path, MOVE_REPLACE | MOVE_DURABLE);
    case MOVED_IN:
        return remove_name(path, REMOVE_DURABLE);
    case MOVED_NONE:
    case MOVED_LOST:
        return 1;
    case MOVED_UNKNOWN:
        break;
    }
    return 0;
}

// Undoes a store from its journal, changing only what must change: a commit
// the store made is taken back, the marker is withdrawn when a document file
// must move back, each one moves back, the earlier marker comes back where it
// differs and the earlier pair stands whole again, and the journal goes last,
// written through: a journal that a power cut brought back would otherwise
// put the earlier marker back after the practice application had cleared it.
// Returns 1 when the exchange is as it was, or as near as the files that
// stand allow; otherwise the journal stays open, and the next undo finishes
// this one.
static int undo_store(const store_journal *before)
{
    char journal[MAX_PATH];
    char committed[MAX_PATH];
    exchange_name(journal, JOURNAL);
    exchange_name(committed, COMMITTED);
    // A store whose marker could not be set after its commit opens its
    // journal again first, so that it stands open while the files move back.
    name_look commit = name_state(committed);
    if (commit == NAME_UNKNOWN || (commit == NAME_TAKEN && !move_file(committed, journal, MOVE_DURABLE)))
        return 0;
    moved_place data = moved_state(fic_dat, DATA_ASIDE, &before->earlier_data, &before->new_data);
    moved_place html = moved_state(fic_htm, HTML_ASIDE, &before->earlier_html, &before->new_html);
    if (data == MOVED_UNKNOWN || html == MOVED_UNKNOWN)
        return 0;
    int whole = data != MOVED_LOST && html != MOVED_LOST;
    if ((data != MOVED_NONE || html != MOVED_NONE) && !set_marker(NULL))
        return 0;
    return move_back(fic_dat, DATA_ASIDE, data) && move_back(fic_htm, HTML_ASIDE, html) &&
           set_marker(whole && before->had_marker ? before->marker : NULL) && remove_name(journal, REMOVE_DURABLE);
}

// Removes the file at `path` written through when it is the one `made`
// names. Returns 1 unless it could not be told or removed.
static int remove_made(const char *path, const file_identity *made)
{
    file_identity found;
    return identify(path, &found) && (!same_file(&found, made) || remove_name(path, REMOVE_DURABLE));
}

// Removes what a store whose journal stands at `journal` left in the places
// of an exchange it was not written for: its new files where they stand,
// each removal on the disk before the next step, then the journal. Nothing
// is marked. Returns 1 when done.
static int drop_store(const char *journal, const store_journal *store)
{
    return remove_made(fic_dat, &store->new_data) && remove_made(fic_htm, &store->new_html) && remove_file(journal);
}

// Undoes a store into an empty exchange whose journal je~ stands at
// `journal`, its document files' names looking as `data` and `html` say:
// the marker withdrawn when one stands, then the new files
// removed where they stand, each removal on the disk before the next step
// (nothing but this store put a document file into an exchange that had
// none: the connector alone writes them, one store at a time, and each
// store first settles what an earlier one left), then the journal. Nothing
// is marked, so the same undo serves an exchange rewritten since. Returns 1
// when done.
static int undo_fresh_looked(const char *journal, name_look data, name_look html)
{
    if (data == NAME_UNKNOWN || html == NAME_UNKNOWN)
        return 0;
    if ((data == NAME_TAKEN || html == NAME_TAKEN) && !set_marker(NULL))
        return 0;
    return (data == NAME_FREE || remove_name(fic_dat, REMOVE_DURABLE)) &&
           (html == NAME_FREE || remove_name(fic_htm, REMOVE_DURABLE)) && remove_file(journal);
}

// Undoes a store into an empty exchange as undo_fresh_looked does, looking
// at the document files first.
static int undo_fresh(const char *journal)
{
    return undo_fresh_looked(journal, name_state(fic_dat), name_state(fic_htm));
}

// Settles a store into an empty exchange whose journal je~ stands at
// `journal`. Its marker is its commit: the marker was written only once the
// new pair stood on the disk, and no marker stood before the store, so a
// marker over both document files is the store's own, and the store stands
// (the journal goes); otherwise the store is undone. A marker that the
// practice application has cleared since (a power cut having kept the
// journal's removal from the disk) leaves the pair it has taken to be
// removed, and nothing marked. Returns 1 when done.
static int settle_fresh(const char *journal)
{
    exchange_stock now;
    if (!read_stock(&now))
        return 0;
    name_look data = name_state(fic_dat);
    name_look html = name_state(fic_htm);
    if (now.had_marker && data == NAME_TAKEN && html == NAME_TAKEN)
        return remove_file(journal);
    return undo_fresh_looked(journal, data, html);
}

// Finishes a committed store whose journal stands at `committed` in the
// exchange it was written for: its marker is set when it is missing, the INI
// file is as the store left it before the marker, and both document files
// are the store's; the journal then goes, written through. Returns 1 when
// done.
static int finish_store(const char *committed, const store_journal *store, const exchange_stock *now)
{
    file_identity data;
    file_identity html;
    if (!identify(fic_dat, &data) || !identify(fic_htm, &html))
        return 0;
    int ours = same_file(&data, &store->new_data) && same_file(&html, &store->new_html);
    if (ours && !now->had_marker && now->can_edit && now->whole == store->left && !write_result("Write", "1"))
        return 0;
    return remove_name(committed, REMOVE_DURABLE);
}

enum left_look { LEFT_NONE, LEFT_SOME, LEFT_UNKNOWN };

// Returns 1 when the name `name` of a folder's listing, beside the exchange
// INI file, is one of those that `skip_own` passes over: the exchange's
// lock, which the caller holds, and the removal names, which are in nobody's
// way.
static int own_leftover(const char *name)
{
    size_t length = strlen(name);
    if (length < 3)
        return 0;
    const char *ending = name + length - 3;
    char lower[3];
    for (int i = 0; i < 3; i++)
        lower[i] = ending[i] >= 'A' && ending[i] <= 'Z' ? (char)(ending[i] - 'A' + 'a') : ending[i];
    if (memcmp(lower, LOCK, 3) == 0)
        return 1;
    for (int i = 0; i < REMOVAL_NAMES; i++) {
        char removal[4];
        removal_ending(removal, i);
        if (memcmp(lower, removal, 3) == 0)
            return 1;
    }
    return 0;
}

// Looks once at the names beside the exchange INI file that end as the
// names of its writers do (P.??~, every name of work_names.h beside the
// exchange and every removal name): one listing of the folder, in place of
// a look at each name. With `skip_own`, the lock and the removal names do
// not count (own_leftover). Returns LEFT_NONE when nothing else matches,
// LEFT_SOME when something does (a file, a folder, anything the listing
// shows, in any case of its letters), LEFT_UNKNOWN when the listing cannot
// be had (a base path with a wildcard in it, a folder that cannot be listed,
// a share that failed): each name is then looked at by itself, as the
// listing only ever spares looks at names that are not there.
static left_look look_for_left(int skip_own)
{
    if (fic_ini[0] == 0 || strpbrk(fic_ini, "*?") != NULL || is_device_name(fic_ini))
        return LEFT_UNKNOWN;
    char pattern[MAX_PATH];
    exchange_name(pattern, "??~");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? LEFT_NONE : LEFT_UNKNOWN;
    left_look look = LEFT_NONE;
    do {
        if (!skip_own || !own_leftover(found.cFileName))
            look = LEFT_SOME;
    } while (look == LEFT_NONE && FindNextFileA(search, &found));
    if (look == LEFT_NONE && GetLastError() != ERROR_NO_MORE_FILES)
        look = LEFT_UNKNOWN;
    FindClose(search);
    return look;
}

// Brings the exchange back to a whole state after an interrupted writer. The
// caller holds the exchange's lock. Each name a writer leaves, and why its
// repair is sound:
//  - je~ (empty, alone): a store into an empty exchange was under way or
//    had stood; it is settled as above (settle_fresh). It never writes a
//    marker, so it needs no binding to its exchange: in an exchange
//    rewritten since, what it removes is the interrupted store's own. Beside
//    jn~ or js~, which no store leaves with it, it is no store's own and goes
//    first.
//  - jn~, whole, for this exchange: a store was under way and nothing
//    committed it; it is undone, back to what the journal says the exchange
//    held. For another exchange it is dropped (see above).
//  - jn~, anything else (cut short, zero-filled, garbage, the earlier
//    format): a journal takes that name only whole, after its flush, so no
//    file moved under a broken one, and one of the earlier format is bound to
//    no exchange; it goes with the work files.
//  - js~ with no jn~, whole: a store committed, so its new pair stood whole;
//    it is finished as above, or dropped for another exchange. Beside an open
//    journal it is no store's own and goes first.
//  - jw~, da~, ht~, in~: work files, never read; they go.
//  - d~~, h~~ once no journal is open: the earlier files of a committed
//    store, or of a dropped one; they go.
//  - the removal names: files on their way out; they go unless something
//    still holds them.
//  - lk~: the lock. The system releases it with its holder, and the writer
//    that takes it next replaces a name that a killed holder left.
// A folder under any of these names, or a file that cannot be removed,
// leaves the recovery unfinished. The removal names are looked at only with
// `sweep` (the session's opening): one that stands is in nobody's way. Returns 0 when it is unfinished; the store
// that asked is then refused with nothing changed, and the next session
// tries again.
static int recover_exchange(int sweep)
{
    // A store's own recovery needs no look at each name where one look at
    // the folder shows none of them.
    if (!sweep && look_for_left(1) == LEFT_NONE)
        return 1;
    char journal[MAX_PATH];
    char committed[MAX_PATH];
    exchange_name(journal, JOURNAL);
    exchange_name(committed, COMMITTED);
    char fresh[MAX_PATH];
    exchange_name(fresh, FRESH_JOURNAL);
    // The journal of a store into an empty exchange: settled by itself,
    // unless a journal of the other kind stands too, which no store leaves
    // (each store settles what an earlier one left before its journal goes
    // on the disk, with every removal before it): it is then no store's own
    // and goes first.
    name_look fresh_name = name_state(fresh);
    if (fresh_name == NAME_UNKNOWN)
        return 0;
    if (fresh_name == NAME_TAKEN) {
        name_look open_name = name_state(journal);
        name_look done_name = name_state(committed);
        if (open_name == NAME_UNKNOWN || done_name == NAME_UNKNOWN)
            return 0;
        if (open_name == NAME_FREE && done_name == NAME_FREE ? !settle_fresh(fresh) : !remove_file(fresh))
            return 0;
    }
    store_journal store;
    exchange_stock now;
    journal_state open = read_journal(journal, &store);
    if (open == JOURNAL_UNREAD)
        return 0;
    if (open == JOURNAL_WHOLE) {
        if (!remove_file(committed) || !read_stock(&now))
            return 0;
        if (now.exchange == store.exchange ? !undo_store(&store) : !drop_store(journal, &store))
            return 0;
    } else if (open != JOURNAL_NONE && !remove_file(journal)) {
        return 0;
    }
    journal_state done = read_journal(committed, &store);
    if (done == JOURNAL_UNREAD)
        return 0;
    if (done == JOURNAL_WHOLE) {
        if (!read_stock(&now))
            return 0;
        if (now.exchange == store.exchange ? !finish_store(committed, &store, &now)
                                           : !drop_store(committed, &store))
            return 0;
    } else if (done != JOURNAL_NONE && !remove_file(committed)) {
        return 0;
    }
    // The journals are settled; the exchange's other names go, as the table
    // of names (work_names.h) says.
    char name[MAX_PATH];
    for (const work_name &left : work_names) {
        if (left.of == OF_TEXT || (left.fate != FATE_REMOVED && left.fate != FATE_RESTORED))
            continue;
        own_name(name, &left);
        if (!remove_file(name))
            return 0;
    }
    if (sweep)
        clear_removal_names(fic_ini);
    return 1;
}

// Returns 1 when a name that only an interrupted writer leaves stands beside
// the exchange (each such name has the exchange's own length).
static int exchange_left_over(void)
{
    left_look look = look_for_left(0);
    if (look != LEFT_UNKNOWN)
        return look == LEFT_SOME;
    char name[MAX_PATH];
    for (const work_name &left : work_names) {
        if (left.of == OF_TEXT)
            continue;
        own_name(name, &left);
        if (name_taken(name))
            return 1;
    }
    return removal_left(fic_ini);
}

// ---------------------------------------------------------------------------
// Cabinet

TAMRIX_EXPORT int BVX_CabinetOpen(const char *base, int, int, int, int, int, char *user_dir)
{
    start_call();
    // Nothing read for an earlier cabinet stands for this one, even at the
    // same path: the practice application may have written another patient
    // there since, which is no other writer at work under this cabinet.
    ini_copy.good = 0;
    ini_shared = 0;
    ini_left_known = 0;
    // A base path that cannot take its extensions empties the file set, so
    // nothing later reaches the files of an earlier exchange.
    if (base == NULL || memchr(base, 0, BASE_PATH_MAX + 1) == NULL) {
        fic_ini[0] = fic_dat[0] = fic_htm[0] = fic_pdf[0] = 0;
        ini_stood = 0;
        if (user_dir != NULL)
            user_dir[0] = 0;
        return 0;
    }
    wsprintfA(fic_ini, "%s.ini", base);
    wsprintfA(fic_dat, "%s.dat", base);
    wsprintfA(fic_htm, "%s.htm", base);
    wsprintfA(fic_pdf, "%s.pdf", base);

    // Where the practice application's INI file stands, no writer of the
    // connector ever makes one in its place: a file missing later has gone
    // for a moment only. A name the system could not look at counts as one.
    ini_stood = name_state(fic_ini) != NAME_FREE;

    // A store that a crash interrupted is undone before anyone reads the
    // exchange; one that another host is making now is left to it.
    if (exchange_left_over()) {
        HANDLE lock = lock_exchange();
        if (lock != INVALID_HANDLE_VALUE) {
            recover_exchange(1);
            CloseHandle(lock);
        }
    }

    // Likewise the supplementary text's work file, left where a crash stopped
    // its writer. Both locks draw from this call's one account.
    char text_work[MAX_PATH];
    char text_lock[MAX_PATH];
    sibling(text_work, DATA_EXT_FILE, TEXT_WORK);
    sibling(text_lock, DATA_EXT_FILE, LOCK);
    if (name_taken(text_work) || name_taken(text_lock) || removal_left(DATA_EXT_FILE)) {
        HANDLE lock = take_lock(text_lock);
        if (lock != INVALID_HANDLE_VALUE) {
            remove_file(text_work);
            clear_removal_names(DATA_EXT_FILE);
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

    // A file held past the wait gives the empty text: the directory part
    // would send the report to a folder the practice application did not
    // name.
    char answer[MAX_PATH];
    ini_outcome state = read_ini();
    if (state == INI_HELD)
        answer[0] = 0;
    else
        profile_syntax::copy(state == INI_READ ? ini_answer("config", "UserRep") : profile_syntax::answer(), directory,
                             answer, MAX_PATH);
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
    start_call();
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
    start_call();
    const field_entry *field = find_field(id);
    if (field == NULL)
        return 0;
    // A file held past the wait answers from its text as an earlier read of
    // this cabinet found it; without one the field cannot be read now, and
    // the answer is 0 with nothing written, never an empty value.
    if (read_ini() == INI_HELD && !ini_copy.good)
        return 0;
    profile_syntax::answer read = ini_copy.good ? ini_answer("data", field->key) : profile_syntax::answer();
    switch (field->kind) {
    case FIELD_TEXT:
        profile_syntax::copy(read, "", field_text, MAX_PATH);
        if (answer != NULL)
            *answer = field_text;
        break;
    case FIELD_INTEGER: {
        // An empty value gives the default, 0, as a missing one does.
        int number = read.given ? reading::profile_number(read.value.data(), read.value.size()).value : 0;
        if (value != NULL)
            *value = number;
        break;
    }
    case FIELD_DATE:
        profile_syntax::copy(read, "", field_text, MAX_PATH);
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
    start_call();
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
    start_call();
    if (block == NULL)
        return;
    // A file held past the wait gives no block, as a missing one: *block
    // is left as it was.
    char *text;
    read_outcome read = read_path(DATA_EXT_FILE, &text, NULL, NULL);
    if (read == READ_NO_BLOCK)
        alloc_error_box("BVX-INI");
    if (read != READ_UNOPENED)
        *block = text;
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

// A document data file that another program holds past the wait still
// counts: it is there, and the read back that follows waits again.
TAMRIX_EXPORT int BVX_RecordCount(void)
{
    start_call();
    return file_there(fic_dat);
}

TAMRIX_EXPORT DWORD *BVX_RecordsList(int *count)
{
    start_call();
    int present = file_there(fic_dat);
    DWORD *list = present ? new_reference_list() : NULL;
    if (count != NULL)
        *count = list != NULL ? 1 : 0;
    return list;
}

TAMRIX_EXPORT int BVX_RecordReadNext(record_cursor *cursor, char **data, record_info *info, unsigned flags)
{
    start_call();
    if (cursor == NULL)
        return 0;
    // The block of the previous read goes, and with it the host's pointer.
    if (cursor->data_block != NULL) {
        LocalFree(cursor->data_block);
        cursor->data_block = NULL;
    }
    if (cursor->delivered != 0)
        return 0;

    // A file held past the wait answers 0 and leaves the cursor fresh, so
    // that the host can read again.
    char *block;
    FILETIME written;
    read_outcome read = read_path(fic_dat, &block, NULL, &written);
    if (data != NULL && read != READ_UNOPENED)
        *data = block;
    if (read != READ_DONE) {
        if (read == READ_NO_BLOCK)
            alloc_error_box("BVX-Tamrix");
        return 0;
    }
    cursor->data_block = block;
    cursor->delivered++;
    if (info == NULL)
        return 1;

    memset(info, 0, sizeof *info);
    info->record_ref = 1;
    FILETIME local;
    SYSTEMTIME time;
    // A record time that cannot be taken is left all zero and the read fails.
    if ((written.dwLowDateTime | written.dwHighDateTime) == 0 || !FileTimeToLocalFileTime(&written, &local) || !FileTimeToSystemTime(&local, &time))
        return 0;
    info->record_time = time;
    if ((flags & RECORD_READ_HTML) == 0)
        return 1;

    read = read_path(fic_htm, &block, NULL, NULL);
    if (read == READ_NO_BLOCK)
        alloc_error_box("BVX-INI");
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

// Reads into `before` what the exchange holds now (its document files, the
// INI file with its marker, whose text `ini` keeps) and what the store puts
// there: the two parts. Each earlier document file is read through an open
// for writing, so that one the store may not replace (read-only, hidden or
// system, or held by another program past the wait) refuses the store
// before anything changes, in the same look. Returns 0 when the files cannot
// be read now, or may not be replaced, or the INI file cannot be edited, or
// its marker is longer than a journal keeps.
static int take_stock(store_journal *before, ini_known *ini, const void *data, DWORD data_size, const void *html,
                      DWORD html_size)
{
    exchange_stock now;
    memset(before, 0, sizeof *before);
    if (!identify_as(fic_dat, &before->earlier_data, 1) || !identify_as(fic_htm, &before->earlier_html, 1) ||
        !read_stock_known(&now, ini) || !now.can_edit)
        return 0;
    before->exchange = now.exchange;
    before->left = now.withdrawn;
    before->had_marker = now.had_marker;
    before->fresh = !before->earlier_data.present && !before->earlier_html.present && !now.had_marker;
    memcpy(before->marker, now.marker, MAX_PATH);
    // The journal of a store into an empty exchange names no file, so the
    // new parts need no digest there.
    if (!before->fresh) {
        identify_bytes(data, data_size, &before->new_data);
        identify_bytes(html, html_size, &before->new_html);
    }
    return 1;
}

// The names beside the exchange that a store writes.
struct store_names {
    char data_work[MAX_PATH];
    char html_work[MAX_PATH];
    char data_aside[MAX_PATH];
    char html_aside[MAX_PATH];
    char journal_work[MAX_PATH];
    char journal[MAX_PATH];
    char committed[MAX_PATH];
    char fresh_journal[MAX_PATH];
};

// Forms the names of a store in *names.
static void name_store(store_names *names)
{
    sibling(names->data_work, fic_dat, DATA_WORK);
    sibling(names->html_work, fic_htm, HTML_WORK);
    sibling(names->data_aside, fic_dat, DATA_ASIDE);
    sibling(names->html_aside, fic_htm, HTML_ASIDE);
    exchange_name(names->journal_work, JOURNAL_WORK);
    exchange_name(names->journal, JOURNAL);
    exchange_name(names->committed, COMMITTED);
    exchange_name(names->fresh_journal, FRESH_JOURNAL);
}

// Opens the journal of a store into an empty exchange: an empty file made
// under the work name and moved to `journal` (je~) written through, so that
// its name is on the disk before any file of the exchange moves. It holds no
// bytes, so it needs no flush, and it is whole wherever its name stands.
// Returns 1 when done.
static int open_fresh_journal(const char *work, const char *journal)
{
    HANDLE file = open_file(work, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    CloseHandle(file);
    return move_file(work, journal, MOVE_DURABLE);
}

// Step 1: writes both files whole, and flushed, to their work names, and
// the journal of what the exchange holds, opened written through; a
// document file that may not be written (read-only, or held by another
// program) is not replaced, though it might still be moved. Returns 1 when
// the journal stands open; otherwise nothing has moved, and nothing is left.
static int open_store(const store_names *names, store_journal *before, ini_known *ini, const void *data,
                      DWORD data_size, const void *html, DWORD html_size, const FILETIME *time)
{
    if (write_whole(names->data_work, data, data_size, time) &&
        write_whole(names->html_work, html, html_size, time) &&
        take_stock(before, ini, data, data_size, html, html_size) &&
        (before->fresh ? open_fresh_journal(names->journal_work, names->fresh_journal)
                       : write_journal(names->journal_work, before) &&
                             move_file(names->journal_work, names->journal, MOVE_DURABLE)))
        return 1;
    remove_file(names->data_work);
    remove_file(names->html_work);
    remove_file(names->journal_work);
    remove_file(before->fresh ? names->fresh_journal : names->journal);
    return 0;
}

// Steps 2 to 6: a file is never moved over one that was not put aside
// first, and never before the aside moves are on the disk. Returns 1 when
// the new pair stands marked.
static int swap_pair(const store_names *names, const store_journal *before, ini_known *ini)
{
    int had_data = before->earlier_data.present;
    int had_html = before->earlier_html.present;
    // 2. The marker withdrawn, on the text the stock was taken from.
    if (before->had_marker && !write_result_known(ini, "Write", NULL))
        return 0;
    // 3. The earlier files aside, the last move written through.
    if (had_data && !move_file(fic_dat, names->data_aside, had_html ? 0 : MOVE_DURABLE))
        return 0;
    if (had_html && !move_file(fic_htm, names->html_aside, MOVE_DURABLE))
        return 0;
    // 4. The new files in place, the last move written through.
    if (!move_file(names->data_work, fic_dat, 0) || !move_file(names->html_work, fic_htm, MOVE_DURABLE))
        return 0;
    // 5. The commit, synced by the marker's move (a store into an empty
    // exchange has none: its marker over the whole new pair is its commit);
    // 6. the marker.
    return (before->fresh || move_file(names->journal, names->committed, 0)) &&
           write_result_known(ini, "Write", "1");
}

// Removes a file that this store itself put at `path` (so a plain file
// stands there) as remove_name does, with the MOVE_ flags `flags` for its
// move to a removal name, without looking at `path` first: only when the
// file cannot be moved at once does the removal go the whole way of
// remove_name. Returns 1 when `path` is free.
static int remove_own_file(const char *path, DWORD flags)
{
    return move_to_removal_name(path, flags, 0) || remove_name(path, flags == MOVE_DURABLE ? REMOVE_DURABLE : 0);
}

// Stores the two parts as the exchange's document, in one transaction, and
// sets the write marker, in the steps that the journal's comment gives. The
// caller holds the exchange's lock. Returns 1 when the new document and its
// marker are in place; 0 when the exchange is as it was, or will be once the
// next session has undone the store.
//
// A store that answers 0 has never set the marker on its new pair, and one
// that answers 1 has; the marker is withdrawn only while the files change
// places. A name of the connector's that cannot be freed (a folder, a file
// held for good) refuses the store before anything changes. Only a fault that
// does not pass during the undo itself (a file held for good, a full disk)
// can leave the exchange otherwise when the call returns: the journal then
// stays open with the earlier document aside, or a committed store stays
// without its marker (when the commit cannot be taken back), and the next
// session settles it as it settles an interrupted store: an open journal is
// undone, the earlier document coming back with its marker; a committed
// store is finished, its marker set, while the exchange is still the one it
// was written for.
static int store_document(const void *data, DWORD data_size, const void *html, DWORD html_size,
                          const FILETIME *time)
{
    if (!recover_exchange(0))
        return 0;
    store_names names;
    name_store(&names);
    store_journal before;
    // The INI file's text, read once with the stock and carried through the
    // withdrawal of the marker and the marker.
    ini_known ini = {INI_UNREAD, {0}, NULL, 0};
    int opened = open_store(&names, &before, &ini, data, data_size, html, html_size, time);
    int swapped = opened && swap_pair(&names, &before, &ini);
    forget_ini(&ini);
    if (!opened)
        return 0;
    if (!swapped) {
        // The undo may wait the last share of the call's account, so that a
        // neighbour that used up the store's does not stop it.
        wait_for_undo();
        if (before.fresh)
            undo_fresh(names.fresh_journal);
        else
            undo_store(&before);
        remove_file(names.data_work);
        remove_file(names.html_work);
        return 0;
    }

    // 7. The new pair stands marked, so the answer is 1 whatever becomes of
    // the committed journal; one that a holder keeps is finished by the
    // next session only while the file is as the store left it before the
    // marker, which the marker's own move has changed.
    if (before.fresh)
        remove_own_file(names.fresh_journal, 0);
    else
        remove_own_file(names.committed, MOVE_DURABLE);
    if (before.earlier_data.present)
        remove_own_file(names.data_aside, 0);
    if (before.earlier_html.present)
        remove_own_file(names.html_aside, 0);
    return 1;
}

TAMRIX_EXPORT int BVX_RecordNew(const document_record *record)
{
    start_call();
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
