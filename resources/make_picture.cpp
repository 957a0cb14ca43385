// Draws the connector's picture resource: a cropped view of the practice
// application's window with its "Outils" menu open and the entry that starts
// the report application highlighted, and beneath it a two-line caption.
// Writes a 252 x 112, 24-bit bottom-up .bmp file; the resource script embeds
// it as bitmap 100 (the resource compiler drops the 14-byte file header).
//
//   make_picture OUTPUT.bmp
//
// The output depends on nothing but this source, so the committed
// picture.bmp can be checked against a fresh run byte for byte.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

namespace {

constexpr int width = 252;
constexpr int height = 112;
constexpr int row_bytes = width * 3; // 756, a multiple of four: no filler
constexpr std::uint32_t image_bytes = row_bytes * height;
constexpr std::uint32_t file_header_bytes = 14;
constexpr std::uint32_t info_header_bytes = 40;

struct Colour {
    std::uint8_t r, g, b;
};

constexpr Colour ground{192, 192, 192};
constexpr Colour frame{64, 64, 64};
constexpr Colour title_bar{38, 78, 148};
constexpr Colour title_text{255, 255, 255};
constexpr Colour menu_bar{236, 236, 236};
constexpr Colour menu_text{0, 0, 0};
constexpr Colour highlight{52, 120, 204};
constexpr Colour highlight_text{255, 255, 255};
constexpr Colour client{255, 255, 255};
constexpr Colour placeholder{218, 218, 218};
constexpr Colour popup{250, 250, 250};
constexpr Colour popup_border{120, 120, 120};
constexpr Colour shadow{150, 150, 150};
constexpr Colour caption{28, 28, 44};

// The font: proportional glyphs in a cell ten rows high. Row 0 holds the
// accents of capitals, rows 1 to 7 the capitals (the baseline is row 7),
// rows 3 to 7 the lowercase body, rows 8 and 9 the descenders. Characters
// are Windows-1252 bytes; the width of a glyph is the length of its rows.
constexpr int cell_rows = 10;

struct Glyph {
    unsigned char code;
    std::array<std::string_view, cell_rows> rows;
};

// clang-format off
constexpr Glyph font[] = {
    {' ', {"...", "...", "...", "...", "...", "...", "...", "...", "...", "..."}},
    {'\'', {".", "#", "#", ".", ".", ".", ".", ".", ".", "."}},
    {'+', {".....", ".....", "..#..", "..#..", "#####", "..#..", "..#..", ".....", ".....", "....."}},
    {'-', {"...", "...", "...", "...", "###", "...", "...", "...", "...", "..."}},
    {'.', {".", ".", ".", ".", ".", ".", ".", "#", ".", "."}},
    {'A', {".....", ".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", ".....", "....."}},
    {'B', {".....", "####.", "#...#", "#...#", "####.", "#...#", "#...#", "####.", ".....", "....."}},
    {'C', {".....", ".###.", "#...#", "#....", "#....", "#....", "#...#", ".###.", ".....", "....."}},
    {'D', {".....", "###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###..", ".....", "....."}},
    {'F', {".....", "#####", "#....", "#....", "####.", "#....", "#....", "#....", ".....", "....."}},
    {'O', {".....", ".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###.", ".....", "....."}},
    {'P', {".....", "####.", "#...#", "#...#", "####.", "#....", "#....", "#....", ".....", "....."}},
    {'a', {".....", ".....", ".....", ".###.", "....#", ".####", "#...#", ".####", ".....", "....."}},
    {'c', {"....", "....", "....", ".###", "#...", "#...", "#...", ".###", "....", "...."}},
    {'d', {".....", "....#", "....#", ".####", "#...#", "#...#", "#...#", ".####", ".....", "....."}},
    {'e', {".....", ".....", ".....", ".###.", "#...#", "#####", "#....", ".###.", ".....", "....."}},
    {'g', {".....", ".....", ".....", ".####", "#...#", "#...#", "#...#", ".####", "....#", ".###."}},
    {'h', {".....", "#....", "#....", "#.##.", "##..#", "#...#", "#...#", "#...#", ".....", "....."}},
    {'i', {".", "#", ".", "#", "#", "#", "#", "#", ".", "."}},
    {'l', {"..", "#.", "#.", "#.", "#.", "#.", "#.", ".#", "..", ".."}},
    {'m', {".....", ".....", ".....", "##.#.", "#.#.#", "#.#.#", "#.#.#", "#.#.#", ".....", "....."}},
    {'n', {".....", ".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#", ".....", "....."}},
    {'o', {".....", ".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###.", ".....", "....."}},
    {'p', {".....", ".....", ".....", "####.", "#...#", "#...#", "#...#", "####.", "#....", "#...."}},
    {'r', {"....", "....", "....", "#.##", "##..", "#...", "#...", "#...", "....", "...."}},
    {'s', {".....", ".....", ".....", ".####", "#....", ".###.", "....#", "####.", ".....", "....."}},
    {'t', {"....", ".#..", ".#..", "####", ".#..", ".#..", ".#..", "..##", "....", "...."}},
    {'u', {".....", ".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#", ".....", "....."}},
    {'v', {".....", ".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#..", ".....", "....."}},
    {0xC9 /* E acute */, {"...#.", "..#..", "#####", "#....", "####.", "#....", "#....", "#####", ".....", "....."}},
    {0xE8 /* e grave */, {".#...", "..#..", ".....", ".###.", "#...#", "#####", "#....", ".###.", ".....", "....."}},
};
// clang-format on

// The glyph of `code`; a character the font lacks is a fault in this program.
const Glyph &glyph(unsigned char code)
{
    for (const Glyph &g : font)
        if (g.code == code)
            return g;
    std::fprintf(stderr, "make_picture: no glyph for byte 0x%02X\n", code);
    std::exit(2);
}

class Canvas {
public:
    Canvas() : pixels_(static_cast<std::size_t>(width) * height, ground) {}

    void put(int x, int y, Colour c)
    {
        if (x >= 0 && x < width && y >= 0 && y < height)
            pixels_[static_cast<std::size_t>(y) * width + x] = c;
    }

    // Fills the rectangle with corners (x0, y0) and (x1, y1), both included.
    void fill(int x0, int y0, int x1, int y1, Colour c)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                put(x, y, c);
    }

    // Draws `text` with the top of its cell at y; each font pixel becomes a
    // scale x scale block, and a bold text is struck twice one pixel apart.
    // Returns the x just after the text.
    int text(int x, int y, std::string_view text, Colour c, int scale = 1, bool bold = false)
    {
        for (unsigned char ch : text) {
            const Glyph &g = glyph(ch);
            for (int row = 0; row < cell_rows; ++row)
                for (int col = 0; col < static_cast<int>(g.rows[row].size()); ++col)
                    if (g.rows[row][col] == '#')
                        for (int strike = 0; strike <= (bold ? 1 : 0); ++strike)
                            fill(x + col * scale + strike, y + row * scale, x + col * scale + strike + scale - 1,
                                 y + row * scale + scale - 1, c);
            x += advance(ch, scale, bold);
        }
        return x;
    }

    // The width that `text` takes, its last spacing included.
    static int text_width(std::string_view text, int scale = 1, bool bold = false)
    {
        int w = 0;
        for (unsigned char ch : text)
            w += advance(ch, scale, bold);
        return w;
    }

    // The .bmp file: file header, BITMAPINFOHEADER, rows bottom-up in B, G, R.
    std::vector<std::uint8_t> bmp() const
    {
        std::vector<std::uint8_t> out;
        auto u16 = [&out](unsigned v) {
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        };
        auto u32 = [&u16](std::uint32_t v) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        };
        u16('B' | 'M' << 8);
        u32(file_header_bytes + info_header_bytes + image_bytes);
        u32(0);
        u32(file_header_bytes + info_header_bytes);
        u32(info_header_bytes);
        u32(width);
        u32(height);
        u16(1);        // planes
        u16(24);       // bits per pixel
        u32(0);        // BI_RGB
        u32(image_bytes);
        u32(0);        // horizontal resolution
        u32(0);        // vertical resolution
        u32(0);        // colours used
        u32(0);        // important colours
        for (int y = height - 1; y >= 0; --y)
            for (int x = 0; x < width; ++x) {
                const Colour &c = pixels_[static_cast<std::size_t>(y) * width + x];
                out.push_back(c.b);
                out.push_back(c.g);
                out.push_back(c.r);
            }
        return out;
    }

private:
    static int advance(unsigned char ch, int scale, bool bold)
    {
        return (static_cast<int>(glyph(ch).rows[0].size()) + 1) * scale + (bold ? 1 : 0);
    }

    std::vector<Colour> pixels_;
};

struct MenuItem {
    std::string_view name;
    int left = 0;
    int right = 0;
};

void draw(Canvas &canvas)
{
    // The window: its left, top and bottom edges in view, its right side
    // running off the picture.
    constexpr int win_left = 6;
    constexpr int win_top = 4;
    constexpr int win_bottom = 70;
    canvas.fill(win_left + 2, win_top + 2, width - 1, win_bottom + 2, shadow);
    canvas.fill(win_left, win_top, width - 1, win_bottom, frame);
    canvas.fill(win_left + 1, win_top + 1, width - 1, win_bottom - 1, client);

    // Title bar with a small application mark.
    constexpr int title_top = win_top + 1;
    canvas.fill(win_left + 1, title_top, width - 1, title_top + 11, title_bar);
    canvas.fill(win_left + 4, title_top + 2, win_left + 11, title_top + 9, title_text);
    canvas.fill(win_left + 6, title_top + 4, win_left + 9, title_top + 7, title_bar);
    canvas.text(win_left + 16, title_top + 1, "Pellivo - Dossier patient", title_text);

    // Menu bar; the "Outils" menu is open.
    constexpr int bar_top = title_top + 12;
    constexpr int bar_bottom = bar_top + 11;
    canvas.fill(win_left + 1, bar_top, width - 1, bar_bottom, menu_bar);
    std::array<MenuItem, 5> menus{{{"Fichier"}, {"\xC9" "dition"}, {"Patient"}, {"Outils"}, {"Aide"}}};
    constexpr int open_menu = 3;
    int x = win_left + 2;
    for (MenuItem &m : menus) {
        m.left = x;
        m.right = x + 5 + Canvas::text_width(m.name) + 5;
        x = m.right + 1;
    }
    for (int i = 0; i < static_cast<int>(menus.size()); ++i) {
        const MenuItem &m = menus[i];
        if (i == open_menu)
            canvas.fill(m.left, bar_top, m.right, bar_bottom, highlight);
        canvas.text(m.left + 6, bar_top + 1, m.name, i == open_menu ? highlight_text : menu_text);
    }

    // The patient form behind the menu, as grey lines of text.
    constexpr int form_top = bar_bottom + 5;
    for (int line = 0; line < 5; ++line) {
        const int y = form_top + line * 7;
        canvas.fill(win_left + 8, y, win_left + 40, y + 2, placeholder);
        canvas.fill(win_left + 48, y, win_left + 48 + 40 + (line * 23) % 50, y + 2, placeholder);
    }

    // The open menu: three entries, the one that starts Brevane highlighted
    // with its shortcut aligned on the right.
    struct Entry {
        std::string_view name;
        std::string_view shortcut;
    };
    constexpr Entry entries[] = {{"Agenda", ""}, {"Brevane", "Ctrl+B"}, {"Param\xE8tres", ""}};
    constexpr int chosen = 1;
    constexpr int entry_height = 12;
    const int pop_left = menus[open_menu].left;
    const int pop_right = pop_left + 104;
    const int pop_top = bar_bottom + 1;
    const int pop_bottom = pop_top + 1 + entry_height * static_cast<int>(std::size(entries));
    canvas.fill(pop_left + 2, pop_top + 2, pop_right + 2, pop_bottom + 2, shadow);
    canvas.fill(pop_left, pop_top, pop_right, pop_bottom, popup_border);
    canvas.fill(pop_left + 1, pop_top, pop_right - 1, pop_bottom - 1, popup);
    for (int i = 0; i < static_cast<int>(std::size(entries)); ++i) {
        const int top = pop_top + 1 + i * entry_height;
        const Colour ink = i == chosen ? highlight_text : menu_text;
        if (i == chosen)
            canvas.fill(pop_left + 2, top, pop_right - 2, top + entry_height - 1, highlight);
        canvas.text(pop_left + 10, top + 1, entries[i].name, ink);
        if (!entries[i].shortcut.empty())
            canvas.text(pop_right - 7 - Canvas::text_width(entries[i].shortcut) + 1, top + 1, entries[i].shortcut,
                        ink);
    }

    // The caption, centred, in large bold letters.
    constexpr std::string_view lines[] = {"Brevane s'utilise", "depuis Pellivo"};
    constexpr int scale = 2;
    int top = win_bottom + 3;
    for (std::string_view line : lines) {
        const int w = Canvas::text_width(line, scale, true) - scale - 1;
        canvas.text((width - w) / 2, top, line, caption, scale, true);
        top += 18;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_picture OUTPUT.bmp\n");
        return 2;
    }
    Canvas canvas;
    draw(canvas);
    const std::vector<std::uint8_t> bytes = canvas.bmp();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_picture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
