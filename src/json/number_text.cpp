/*
 * Turns a float or double into decimal text in two steps: shortest_digits() splits the value into
 * sign, digits and decimal exponent, and append_decimal() lays those out in plain or exponent
 * form. The two entry points differ only in buffer size and in the exponent range that stays
 * plain. Both append to the string they are given.
 */
#include "json/number_text.h"

#include <charconv>

namespace zanfold::json::detail {

namespace {

// Shortest round-trip digits and decimal exponent of a finite value.
template <class F>
void shortest_digits(F value, char* digits, int& count, int& exponent, bool& negative) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    count = 0;
    while (p < res.ptr && *p != 'e') {
        if (*p != '.') digits[count++] = *p;
        ++p;
    }
    exponent = 0;
    if (p < res.ptr && *p == 'e') {
        ++p;
        // from_chars accepts a minus sign but no plus, so the '+' of "e+13" is stepped over first.
        std::from_chars(*p == '+' ? p + 1 : p, res.ptr, exponent);
    }
}

// Writes digits in plain form when min_exp <= exponent <= max_exp, else with an exponent.
void append_decimal(std::string& out, const char* digits, int count, int exponent, bool negative, int min_exp,
                    int max_exp) {
    if (negative) out.push_back('-');
    if (exponent >= min_exp && exponent <= max_exp) {
        if (exponent >= 0) {
            int whole = exponent + 1;
            // The point falls after exponent + 1 digits: 1500 gives digits "15" and exponent 3, so
            // two zeros fill up to four digits and ".0" keeps the text a float.
            if (count <= whole) {
                out.append(digits, count);
                out.append(static_cast<std::size_t>(whole - count), '0');
                out.append(".0");
            } else {
                out.append(digits, whole);
                out.push_back('.');
                out.append(digits + whole, count - whole);
            }
        } else {
            out.append("0.");
            // 0.0015 has digits "15" and exponent -3, so two zeros stand between the point and the
            // digits.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits, count);
        }
        return;
    }
    out.push_back(digits[0]);
    if (count > 1) {
        out.push_back('.');
        out.append(digits + 1, count - 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    char exp_buf[8];
    auto r = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, exponent < 0 ? -exponent : exponent);
    out.append(exp_buf, r.ptr);
}

}  // namespace

void append_f64(std::string& out, double value) {
    char digits[32];
    int count = 0, exponent = 0;
    bool negative = false;
    shortest_digits(value, digits, count, exponent, negative);
    append_decimal(out, digits, count, exponent, negative, -5, 15);
}

void append_f32(std::string& out, float value) {
    char digits[16];
    int count = 0, exponent = 0;
    bool negative = false;
    shortest_digits(value, digits, count, exponent, negative);
    append_decimal(out, digits, count, exponent, negative, -6, 12);
}

}  // namespace zanfold::json::detail
