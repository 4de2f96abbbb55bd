/*
 * Writes the rows a page reader returns to a text, CSV or XLSX document. The three writers share
 * one path: open a TempBeside next to the target, let ForEachPage feed in the rows, then call
 * Commit, whose rename puts the result under the chosen name. Returning on an error skips Commit,
 * and the destructor then removes the temporary file. CSV and XLSX take their columns from kHeader
 * and RowValues, and each prepares its cells in its own way, CsvField by quoting and XlsxCellText
 * by length.
 */
#include "ui/history/history_export.h"

#include "core/db/sqlite.h"
#include "core/logger/logger.h"
#include "core/model/language_tables.h"
#include "core/system_error.h"
#include "core/text.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi {

namespace {

// Column titles for CSV and XLSX. RowValues returns its five values in this same order, so a
// column added or moved here needs the same change there.
const char* const kHeader[] = {"序号", "翻译源", "原文", "译文", "创建时间"};
constexpr size_t kCsvBufferSize = 4096;
// The most characters a spreadsheet cell holds.
constexpr size_t kXlsxMaxCellUnits = 32767;

// Only EACCES and EPERM become ErrorKind::Permission, so a caller can tell missing rights from
// other failures such as a full disk.
Error SystemError(const std::string& what, int code)
{
    return Error(SystemErrorText(what, code),
                 code == EACCES || code == EPERM ? ErrorKind::Permission : ErrorKind::Other);
}

// A file created beside the target and renamed over it by Commit; removed when not committed.
class TempBeside {
public:
    explicit TempBeside(std::string target) : m_target(std::move(target)) {}
    TempBeside(const TempBeside&) = delete;
    TempBeside& operator=(const TempBeside&) = delete;
    ~TempBeside()
    {
        CloseFile();
        if (!m_path.empty() && !m_committed) {
            unlink(m_path.c_str());
        }
    }

    // mkstemp replaces the six X's in place, and m_path takes the name only after success; until
    // then the destructor has nothing to unlink. The temporary file shares the target's folder
    // because rename cannot move a file across file systems.
    Error Open()
    {
        std::string pattern = m_target + ".XXXXXX";
        m_fd = mkstemp(pattern.data());
        if (m_fd < 0) {
            return SystemError("open " + m_target, errno);
        }
        m_path = pattern;
        // mkstemp makes the file private; an export is an ordinary document of the user.
        fchmod(m_fd, 0644);
        return {};
    }

    const std::string& Path() const { return m_path; }

    // write may take fewer bytes than offered, so the loop drops the part taken and goes on with
    // the rest; a call interrupted by a signal is repeated.
    Error Write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return SystemError("write " + m_target, errno);
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

    // Closes the descriptor (a writer that writes by path closes it before it starts).
    Error CloseFile()
    {
        if (m_fd < 0) {
            return {};
        }
        // The member is reset before close, so a failed close is not tried again by the
        // destructor, when the number might already belong to another open file.
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) {
            return SystemError("close " + m_target, errno);
        }
        return {};
    }

    // While the descriptor is open, its data is forced to disk before the rename, so the target
    // name does not switch to contents a crash could lose. A failure leaves m_committed false and
    // the temporary file to the destructor.
    Error Commit()
    {
        if (m_fd >= 0 && fsync(m_fd) != 0) {
            return SystemError("write " + m_target, errno);
        }
        if (Error err = CloseFile()) {
            return err;
        }
        if (std::rename(m_path.c_str(), m_target.c_str()) != 0) {
            return SystemError("rename " + m_target, errno);
        }
        m_committed = true;
        return {};
    }

private:
    std::string m_target;
    std::string m_path;
    int m_fd = -1;
    bool m_committed = false;
};

// Runs `each` on every stored row, page by page in id order; a failed read ends with its error.
Error ForEachPage(const TranslationPageReader& read,
                  const std::function<Error(const std::vector<Translations>&)>& each)
{
    // Paging goes by id and not by offset, so rows deleted between two reads do not shift later
    // ones out of view. With ids 1 to 25000 the reads start after 0, 10000, 20000 and 25000; the
    // fourth returns nothing and ends the loop. The last row of a page sets the next start, so
    // rows must arrive in id order.
    int64_t last = 0;
    for (;;) {
        Result<std::vector<Translations>> page = read(last, kExportPageSize);
        if (page.error) {
            return page.error;
        }
        if (page.value.empty()) {
            return {};
        }
        if (Error err = each(page.value)) {
            return err;
        }
        last = page.value.back().ID;
    }
}

// The first code point of UTF-8 text (0 for empty or broken text).
char32_t FirstCodePoint(std::string_view text)
{
    if (text.empty()) {
        return 0;
    }
    // The lead byte gives the length and the top bits, and each following byte adds six bits. For
    // U+3000, bytes E3 80 80, the lead gives 3, then 3 << 6 is 192 and 192 << 6 is 12288, which is
    // 0x3000.
    const auto b = static_cast<unsigned char>(text[0]);
    int length = 1;
    char32_t cp = b;
    if (b >= 0xF0) {
        length = 4;
        cp = b & 0x07;
    } else if (b >= 0xE0) {
        length = 3;
        cp = b & 0x0F;
    } else if (b >= 0xC0) {
        length = 2;
        cp = b & 0x1F;
    } else if (b >= 0x80) {
        return 0;
    }
    if (text.size() < static_cast<size_t>(length)) {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    return cp;
}

// The text of one XLSX cell: NULs dropped (the rest of the text stays), and cut at the
// spreadsheet's limit, counted in UTF-16 units as spreadsheet programs count; the cut falls
// between two characters. `cut` tells whether anything was cut off.
std::string XlsxCellText(std::string_view text, bool& cut)
{
    std::string out;
    out.reserve(std::min(text.size(), kXlsxMaxCellUnits * 3));
    size_t units = 0;
    cut = false;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        const size_t take = std::min(length, text.size() - i);
        // The library takes the text as a C string, which would end at a NUL, so NULs are skipped
        // before they count as units.
        if (b == 0) {
            ++i;
            continue;
        }
        // With 32,766 units used, a four-byte character needs two more and would make 32,768, so
        // the text is cut before it and not inside its surrogate pair.
        const size_t need = length == 4 ? 2 : 1;
        if (units + need > kXlsxMaxCellUnits) {
            cut = true;
            break;
        }
        units += need;
        out.append(text.substr(i, take));
        i += take;
    }
    return out;
}

std::vector<std::string> RowValues(const Translations& row)
{
    return {std::to_string(row.ID), EngineDisplayName(row.TransType), row.Src, row.Tgt,
            LocalTimeText(row.CreatedAt)};
}

} // namespace

TranslationPageReader StorePageReader()
{
    return [](int64_t afterID, int64_t limit) { return SelectTranslationsAfter(afterID, limit); };
}

std::string EngineDisplayName(std::string_view transType)
{
    const auto it = TransTypeMap.find(transType);
    return it != TransTypeMap.end() ? it->second : std::string(transType);
}

std::string CsvField(std::string_view field)
{
    // OCR text comes from whatever was on the screen: a spreadsheet must not take a cell for a
    // formula, so one that could begin one is written as text.
    if (!field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos) {
        // The recursion ends after one step, since the field now begins with an apostrophe, which
        // is not in the list. A field =A1,2 becomes '=A1,2 and is then enclosed in double quotes
        // because of its comma.
        return CsvField("'" + std::string(field));
    }
    const bool quote =
        field.find_first_of(",\"\r\n") != std::string_view::npos || IsUnicodeSpace(FirstCodePoint(field));
    if (!quote) {
        return std::string(field);
    }
    std::string out;
    out.reserve(field.size() + 2);
    out += '"';
    for (const char c : field) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

Error CreateTxtWriter(const std::string& path, const TranslationPageReader& read)
{
    TempBeside file(path);
    if (Error err = file.Open()) {
        return err;
    }
    Error err = ForEachPage(read, [&file](const std::vector<Translations>& rows) {
        std::string text;
        for (const Translations& row : rows) {
            text += row.Src;
            text += '\n';
            text += row.Tgt;
            text += "\n\n";
        }
        return file.Write(text);
    });
    return err ? err : file.Commit();
}

Error CreateCSVWriter(const std::string& path, const TranslationPageReader& read)
{
    TempBeside file(path);
    if (Error err = file.Open()) {
        return err;
    }
    std::string buffer = "\xEF\xBB\xBF";
    auto line = [&buffer, &file](const std::vector<std::string>& fields) -> Error {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) {
                buffer += ',';
            }
            buffer += CsvField(fields[i]);
        }
        buffer += '\n';
        if (buffer.size() >= kCsvBufferSize) {
            Error err = file.Write(buffer);
            buffer.clear();
            return err;
        }
        return {};
    };
    if (Error err = line(std::vector<std::string>(std::begin(kHeader), std::end(kHeader)))) {
        return err;
    }
    Error err = ForEachPage(read, [&line](const std::vector<Translations>& rows) -> Error {
        for (const Translations& row : rows) {
            if (Error e = line(RowValues(row))) {
                return e;
            }
        }
        return {};
    });
    if (err) {
        return err;
    }
    // Writes what stayed below the buffer's threshold; without it the last lines, or with a small
    // store the whole file, would be missing.
    if (Error e = file.Write(buffer)) {
        return e;
    }
    return file.Commit();
}

Error CreateXlsxWriter(const std::string& path, const TranslationPageReader& read)
{
    TempBeside file(path);
    if (Error err = file.Open()) {
        return err;
    }
    // The workbook writes the file by name itself.
    file.CloseFile();

    lxw_workbook_options options{};
    // Rows go to disk as they are written, so memory holds one page of the store, not the sheet.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(file.Path().c_str(), &options);
    if (book == nullptr) {
        return Error("create " + path + ": 无法创建工作簿");
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Sheet1");
    auto cellError = [](lxw_error code) {
        return Error(std::string("写入单元格失败: ") + lxw_strerror(code));
    };
    Error err;
    if (sheet == nullptr) {
        err = Error("创建工作表失败: Sheet1");
    }
    for (lxw_col_t col = 0; !err && col < std::size(kHeader); ++col) {
        if (const lxw_error code = worksheet_write_string(sheet, 0, col, kHeader[col], nullptr)) {
            err = cellError(code);
        }
    }
    // Row 0 holds the titles. In constant-memory mode a row is flushed once a later one begins, so
    // rows have to be written in ascending order, and this index only grows.
    lxw_row_t next = 1;
    int cutCells = 0;
    if (!err) {
        err = ForEachPage(read, [&](const std::vector<Translations>& rows) -> Error {
            for (const Translations& row : rows) {
                const std::vector<std::string> values = RowValues(row);
                for (lxw_col_t col = 0; col < values.size(); ++col) {
                    bool cut = false;
                    const std::string text = XlsxCellText(values[col], cut);
                    cutCells += cut ? 1 : 0;
                    if (const lxw_error code =
                            worksheet_write_string(sheet, next, col, text.c_str(), nullptr)) {
                        return cellError(code);
                    }
                }
                ++next;
            }
            return {};
        });
    }
    if (cutCells > 0) {
        LogWarning("导出XLSX时超长文本已截断",
                   {{"cells", std::to_string(cutCells)}, {"limit", std::to_string(kXlsxMaxCellUnits)}});
    }
    if (sheet != nullptr) {
        worksheet_activate(sheet);
    }
    // Closing also frees the workbook, so it runs even after an error; that earlier error is then
    // the one returned, ahead of one from closing.
    const lxw_error closed = workbook_close(book);
    if (err) {
        return err;
    }
    if (closed != LXW_NO_ERROR) {
        return Error(std::string("保存工作簿失败: ") + lxw_strerror(closed));
    }
    return file.Commit();
}

} // namespace tolvi
