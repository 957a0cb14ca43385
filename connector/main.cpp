// The Tamrix connector: the library that the report application loads to read
// one patient's data from the practice application's exchange INI file and to
// hand the finished document back beside it.
//
// Everything runs inside the host's calls, on its thread, one call at a time.
// The path globals, filled by BVX_CabinetOpen from the exchange base path, name
// the exchange file set that every later operation reads or writes.

#include "fields.h"
#include "platform/platform.h"

// ---------------------------------------------------------------------------
// Module globals

static HINSTANCE hInst;         // the instance while a process attachment is recorded

static char fic_global[MAX_PATH]; // the exchange INI file, for writing the result section
static char fic_ini[MAX_PATH];    // the exchange INI file, for reading config and data
static char fic_dat[MAX_PATH];    // the document data file
static char fic_htm[MAX_PATH];    // the document HTML file
static char fic_pdf[MAX_PATH];    // where the host puts its PDF rendering

static char field_text[MAX_PATH]; // answer of the text and date fields
static SYSTEMTIME field_date;     // answer of the date fields

// The cursor over the exchange's one record.
struct record_cursor {
    char *data_block;
    int delivered;
};

enum {
    BASE_PATH_MAX = MAX_PATH - 5, // room for ".ini" and the terminator
    INTERFACE_MAJOR = 1,
    INTERFACE_MINOR = 0,
    PICTURE_ID = 100,
    READ_HTML = 4,
};

// Byte offsets of the host's structures in the 32-bit interface.
enum {
    RECORD_INFO_SIZE = 56,
    INFO_HTML_BLOCK = 12,
    INFO_RECORD_TIME = 20,
    INFO_RECORD_REF = 36,
    DOC_DATA_BYTES = 12,
    DOC_DATA_SIZE = 16,
    DOC_HTML_BYTES = 20,
    DOC_HTML_SIZE = 24,
    DOC_RECORD_TIME = 72,
};

static const char DATA_EXT_FILE[] = "data_ext.txt";
static const char ALLOC_ERROR_TEXT[] = "Erreur d'allocation m\xE9moire";

// ---------------------------------------------------------------------------
// Internal routines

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
static int read_whole(HANDLE file, char **block)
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
    return READ_DONE;
}

// Writes `size` bytes into the file `path`, created anew, gives it `time` as
// its three file times unless `time` is null, and closes it. Returns 1 when
// every byte was written and the times set, 0 otherwise.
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
    if (!CloseHandle(file))
        ok = 0;
    return ok;
}

// Forms in `out` the name of a work file beside `path`: the same name with its
// last `count` characters replaced by '~', so it is never longer than the
// file's own name.
static void work_name(char *out, const char *path, size_t count)
{
    strcpy(out, path);
    size_t length = strlen(out);
    for (size_t i = 0; i < count && i < length; i++)
        out[length - 1 - i] = '~';
}

// Replaces the file `path` whole with `bytes`: they go to a work file beside
// it first, which takes the file's place only once it is complete. Returns 1
// when done; otherwise the file is as it was and 0 is returned.
static int replace_whole(const char *path, const void *bytes, DWORD size)
{
    char work[MAX_PATH];
    work_name(work, path, 1);
    if (write_whole(work, bytes, size, NULL) && MoveFileExA(work, path, MOVEFILE_REPLACE_EXISTING))
        return 1;
    DeleteFileA(work);
    return 0;
}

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

// Returns the field of the identifier, or null when it names none.
static const field_entry *find_field(int id)
{
    for (int i = 0; i < FIELD_COUNT; i++)
        if (field_table[i].id == id)
            return &field_table[i];
    return NULL;
}

// Converts a day/month/year text into `date`; cuts the text at its first "/".
static void read_date(char *text, SYSTEMTIME *date)
{
    char *month = strstr(text, "/");
    char *year = NULL;
    if (month != NULL) {
        *month++ = 0;
        year = strstr(month, "/");
        if (year != NULL)
            *year++ = 0;
    }
    memset(date, 0, sizeof *date);
    date->wDay = (WORD)atoi(text);
    if (month != NULL)
        date->wMonth = (WORD)atoi(month);
    if (year != NULL)
        date->wYear = (WORD)atoi(year);
}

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
    if (fic_global[0] == 0)
        return 0;
    if (text == NULL || strpbrk(text, "\r\n") == NULL)
        return WritePrivateProfileStringA("result", "Description", text, fic_global) ? 1 : 0;
    size_t length = strlen(text);
    char *line = (char *)LocalAlloc(LMEM_FIXED, length + 1);
    if (line == NULL)
        return 0;
    for (size_t i = 0; i <= length; i++)
        line[i] = text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
    int done = WritePrivateProfileStringA("result", "Description", line, fic_global) ? 1 : 0;
    LocalFree(line);
    return done;
}

// Puts the two document files written to `work_dat` and `work_htm` in place
// of the document files. The earlier data file is kept aside under `keep`
// until both are in place, so a failure leaves the earlier pair as it was.
// Returns 1 when both are in place.
static int put_document_in_place(const char *work_dat, const char *work_htm, const char *keep)
{
    // A document file that may not be written (read-only, or held by another
    // program) is not replaced, though it might still be moved.
    if (!may_replace(fic_dat) || !may_replace(fic_htm))
        return 0;
    int had_data = file_present(fic_dat);
    if (had_data && !MoveFileExA(fic_dat, keep, MOVEFILE_REPLACE_EXISTING))
        return 0;
    // Never over a data file that was not put aside: one the check above
    // missed (held at that moment) must not be lost if the html file fails.
    if (MoveFileExA(work_dat, fic_dat, 0)) {
        if (MoveFileExA(work_htm, fic_htm, MOVEFILE_REPLACE_EXISTING)) {
            if (had_data)
                DeleteFileA(keep);
            return 1;
        }
        if (!had_data)
            DeleteFileA(fic_dat);
    }
    if (had_data)
        MoveFileExA(keep, fic_dat, MOVEFILE_REPLACE_EXISTING);
    return 0;
}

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
// Cabinet

TAMRIX_EXPORT int BVX_CabinetOpen(const char *base, int, int, int, int, int, char *user_dir)
{
    // A base path that cannot take its extensions empties the file set, so
    // nothing later reaches the files of an earlier exchange.
    if (base == NULL || memchr(base, 0, BASE_PATH_MAX + 1) == NULL) {
        fic_ini[0] = fic_dat[0] = fic_htm[0] = fic_pdf[0] = fic_global[0] = 0;
        if (user_dir != NULL)
            user_dir[0] = 0;
        return 0;
    }
    wsprintfA(fic_ini, "%s.ini", base);
    wsprintfA(fic_dat, "%s.dat", base);
    wsprintfA(fic_htm, "%s.htm", base);
    wsprintfA(fic_pdf, "%s.pdf", base);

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
    strcpy(fic_global, fic_ini);
    return 0;
}

TAMRIX_EXPORT void BVX_CabinetClose(void)
{
}

// ---------------------------------------------------------------------------
// Options and identity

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

TAMRIX_EXPORT void BVX_DataExtSet(int, int, const char *text)
{
    if (text != NULL)
        replace_whole(DATA_EXT_FILE, text, (DWORD)strlen(text));
}

TAMRIX_EXPORT void BVX_DataExtGet(int, int, char **block)
{
    if (block == NULL)
        return;
    HANDLE file = open_read(DATA_EXT_FILE);
    if (file == INVALID_HANDLE_VALUE)
        return;
    if (read_whole(file, block) == READ_NO_BLOCK)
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

TAMRIX_EXPORT int BVX_RecordReadNext(record_cursor *cursor, char **data, unsigned char *info, unsigned flags)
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
    int read = read_whole(file, &block);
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

    memset(info, 0, RECORD_INFO_SIZE);
    const DWORD reference[2] = {1, 0};
    memcpy(info + INFO_RECORD_REF, reference, sizeof reference);
    FILETIME local;
    SYSTEMTIME time;
    // A record time that cannot be taken is left all zero and the read fails.
    if (!have_time || !FileTimeToLocalFileTime(&written, &local) || !FileTimeToSystemTime(&local, &time))
        return 0;
    memcpy(info + INFO_RECORD_TIME, &time, sizeof time);
    if ((flags & READ_HTML) == 0)
        return 1;

    file = open_read(fic_htm);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    read = read_whole(file, &block);
    if (read == READ_NO_BLOCK)
        alloc_error_box("BVX-INI");
    CloseHandle(file);
    if (read != READ_DONE)
        return 0;
    memcpy(info + INFO_HTML_BLOCK, &block, sizeof block);
    return 1;
}

TAMRIX_EXPORT void BVX_RecordExtCreate(unsigned char *info)
{
    if (info != NULL)
        memset(info, 0, RECORD_INFO_SIZE);
}

TAMRIX_EXPORT void BVX_RecordExtFree(unsigned char *info)
{
    if (info == NULL)
        return;
    char *block;
    memcpy(&block, info + INFO_HTML_BLOCK, sizeof block);
    if (block != NULL)
        LocalFree(block);
    block = NULL;
    memcpy(info + INFO_HTML_BLOCK, &block, sizeof block);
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

TAMRIX_EXPORT int BVX_RecordNew(const unsigned char *record)
{
    if (record == NULL || fic_dat[0] == 0)
        return 0;
    const void *data_bytes;
    const void *html_bytes;
    DWORD data_size;
    DWORD html_size;
    SYSTEMTIME record_time;
    memcpy(&data_bytes, record + DOC_DATA_BYTES, sizeof data_bytes);
    memcpy(&data_size, record + DOC_DATA_SIZE, sizeof data_size);
    memcpy(&html_bytes, record + DOC_HTML_BYTES, sizeof html_bytes);
    memcpy(&html_size, record + DOC_HTML_SIZE, sizeof html_size);
    memcpy(&record_time, record + DOC_RECORD_TIME, sizeof record_time);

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

    // Both files are written whole beside their places before either takes
    // its place, so a store that fails keeps the earlier document.
    char work_dat[MAX_PATH];
    char work_htm[MAX_PATH];
    char keep_dat[MAX_PATH];
    work_name(work_dat, fic_dat, 1);
    work_name(work_htm, fic_htm, 1);
    work_name(keep_dat, fic_dat, 2);
    if (!write_whole(work_dat, data_bytes, data_size, time) || !write_whole(work_htm, html_bytes, html_size, time) ||
        !put_document_in_place(work_dat, work_htm, keep_dat)) {
        DeleteFileA(work_dat);
        DeleteFileA(work_htm);
        return 0;
    }

    // The write marker comes last: a reader that waits for it finds both
    // files complete.
    return WritePrivateProfileStringA("result", "Write", "1", fic_global) ? 1 : 0;
}
