// Highlights a generated 10,000-line file of every bundled language and prints the bare parse
// time, the whole highlight time (parse included) and their ratio, from interleaved rounds: each
// round parses, walks and highlights the same text in turn.
#include <tree_sitter/api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "views/highlight/config.h"
#include "views/highlight/highlight.h"
#include "views/highlight/queries.h"

using namespace zanfold;

namespace {

constexpr int line_count = 10000;
constexpr int kRepetitions = 9;

// `line_count` lines made by repeating a block of lines, "{i}" numbered per repetition.
std::string generate(const std::vector<std::string_view>& block) {
    std::string out;
    int lines_written = 0;
    for (int n = 0;; ++n) {
        const std::string i = std::to_string(n);
        for (std::string_view line : block) {
            std::string text(line);
            for (std::size_t at; (at = text.find("{i}")) != std::string::npos;) text.replace(at, 3, i);
            out += text;
            out += '\n';
            if (++lines_written >= line_count) return out;
        }
    }
}

// Lines of a Rust module: items, generics, macros, strings, comments, numbers and method calls.
std::string rust_source() {
    return generate({
        "/// Documentation for item {i}.",
        "#[derive(Debug, Clone, PartialEq)]",
        "pub struct Record{i}<T: Clone> {",
        "    pub name: String,",
        "    values: Vec<T>,",
        "    count_{i}: u64,",
        "}",
        "",
        "impl<T: Clone> Record{i}<T> {",
        "    pub fn new(name: &str) -> Self {",
        "        Self { name: name.to_string(), values: Vec::new(), count_{i}: 0 }",
        "    }",
        "",
        "    fn total(&self, limit: usize) -> Option<u64> {",
        "        // Sum the first values, stop at the limit.",
        "        let mut sum = 0u64;",
        "        for (index, _value) in self.values.iter().enumerate() {",
        "            if index >= limit { break; }",
        "            sum += {i} * 2 + 0x1F;",
        "        }",
        "        println!(\"record {} has {} values\", self.name, self.values.len());",
        "        match sum { 0 => None, s => Some(s) }",
        "    }",
        "}",
        "",
    });
}

// Lines of a TypeScript module: interfaces, classes, generics, arrow functions and literals.
std::string typescript_source() {
    return generate({
        "// Service number {i}.",
        "export interface Options{i} {",
        "  readonly name: string;",
        "  retries?: number;",
        "  tags: Array<string>;",
        "}",
        "",
        "export class Service{i}<T extends object> implements Runner {",
        "  private cache = new Map<string, T>();",
        "",
        "  constructor(private readonly options: Options{i}) {}",
        "",
        "  public async run(input: T, limit: number = {i}): Promise<boolean> {",
        "    const key = `${this.options.name}:${limit}`;",
        "    if (this.cache.has(key)) {",
        "      return false;",
        "    }",
        "    this.cache.set(key, input);",
        "    const total = [1, 2, 3].map((x) => x * 2).reduce((a, b) => a + b, 0);",
        "    console.log(\"service {i}\", total, 0.5e3);",
        "    return total > {i};",
        "  }",
        "}",
        "",
    });
}

// Lines of a Python module: classes, decorators, comprehensions, strings and comments.
std::string python_source() {
    return generate({
        "# Handler number {i}.",
        "@dataclass",
        "class Handler{i}(Base):",
        "    name: str = \"handler {i}\"",
        "",
        "    def run(self, items, limit=10):",
        "        total = sum(x * 2 for x in items if x > {i})",
        "        if total > limit and not self.closed:",
        "            return {\"total\": total, \"ok\": True}",
        "        print(f\"{self.name}: {total}\", 0x1F, 2.5)",
        "        return None",
        "",
    });
}

// Lines of a JavaScript module: functions, classes, template strings, regular expressions.
std::string javascript_source() {
    return generate({
        "// Widget number {i}.",
        "export class Widget{i} extends Base {",
        "  constructor(options) {",
        "    super(options);",
        "    this.items = [];",
        "  }",
        "  render(limit = {i}) {",
        "    const text = `${this.name}: ${limit}`;",
        "    if (/^[a-z]+$/.test(text)) { return null; }",
        "    return this.items.filter((x) => x > 2).map((x) => ({ value: x, label: 'item' }));",
        "  }",
        "}",
        "",
    });
}

// Lines of a TSX module: typed components returning elements.
std::string tsx_source() {
    return generate({
        "// Card number {i}.",
        "interface CardProps{i} { title: string; count?: number }",
        "export function Card{i}({ title, count = {i} }: CardProps{i}): JSX.Element {",
        "  const label: string = `${title} (${count})`;",
        "  return (",
        "    <div className=\"card\" onClick={() => console.log(label)}>",
        "      <span>{label}</span>",
        "    </div>",
        "  );",
        "}",
        "",
    });
}

// Lines of a JSON document: one array of records.
std::string json_source() {
    std::string text = "[\n";
    text += generate({
        "  {\"id\": {i}, \"name\": \"record {i}\", \"ratio\": 0.5, \"tags\": [\"a\", \"b\"],",
        "   \"active\": true, \"parent\": null, \"note\": \"line\\nbreak\"},",
    });
    text += "  {}\n]\n";
    return text;
}

// Lines of a Go package: structs, methods, loops, maps and calls.
std::string go_source() {
    std::string text = "package main\n\n";
    text += generate({
        "// Store{i} keeps counts.",
        "type Store{i} struct {",
        "\tname  string",
        "\tcount map[string]int",
        "}",
        "",
        "func (s *Store{i}) Add(key string, n int) error {",
        "\tfor i := 0; i < n; i++ {",
        "\t\ts.count[key] += i * {i}",
        "\t}",
        "\tif len(s.name) == 0 {",
        "\t\treturn fmt.Errorf(\"store %d: no name\", {i})",
        "\t}",
        "\treturn nil",
        "}",
        "",
    });
    return text;
}

// Lines of a Solidity contract: state, events, modifiers and functions.
std::string solidity_source() {
    std::string text = "pragma solidity ^0.8.0;\n\n";
    text += generate({
        "// Vault number {i}.",
        "contract Vault{i} is Base {",
        "    mapping(address => uint256) public balances;",
        "    event Deposited(address indexed who, uint256 amount);",
        "",
        "    function deposit(uint256 amount) external payable returns (bool) {",
        "        require(amount > {i}, \"too small\");",
        "        balances[msg.sender] += amount * 2;",
        "        emit Deposited(msg.sender, amount);",
        "        return true;",
        "    }",
        "}",
        "",
    });
    return text;
}

// Milliseconds one run of `work` takes.
double time_ms(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void measure(const char* label, highlight::Language language, const std::string& text) {
    const TSLanguage* grammar = highlight::grammar_source(language).grammar;
    const zanfold::views::Theme theme = zanfold::views::Theme::dark();
    highlight::highlight("", language, theme);  // builds this thread's configuration first
    const auto config = highlight::build_config(language);

    std::size_t nodes = 0;
    const auto parse = [&] {
        TSParser* parser = ts_parser_new();
        ts_parser_set_language(parser, grammar);
        TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<std::uint32_t>(text.size()));
        nodes = ts_node_descendant_count(ts_tree_root_node(tree));
        ts_tree_delete(tree);
        ts_parser_delete(parser);
    };
    // The floor under the highlighter: the parse and the query cursor's walk over every capture,
    // with nothing done per capture.
    std::size_t captures = 0;
    const auto walk = [&] {
        TSParser* parser = ts_parser_new();
        ts_parser_set_language(parser, grammar);
        TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<std::uint32_t>(text.size()));
        TSQueryCursor* cursor = ts_query_cursor_new();
        ts_query_cursor_exec(cursor, config.value()->query, ts_tree_root_node(tree));
        TSQueryMatch match;
        std::uint32_t index = 0;
        for (captures = 0; ts_query_cursor_next_capture(cursor, &match, &index);) ++captures;
        ts_query_cursor_delete(cursor);
        ts_tree_delete(tree);
        ts_parser_delete(parser);
    };
    std::size_t runs = 0;
    const auto whole = [&] { runs = highlight::highlight(text, language, theme).size(); };

    // One round times the three one after another on the same text, so that what slows one round
    // (the machine, the caches) slows all three; the ratio is taken per round.
    std::vector<double> parse_ms, walk_ms, highlight_ms, ratios;
    for (int round = 0; round < kRepetitions; ++round) {
        parse_ms.push_back(time_ms(parse));
        walk_ms.push_back(time_ms(walk));
        highlight_ms.push_back(time_ms(whole));
        ratios.push_back(highlight_ms.back() / parse_ms.back());
    }
    const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf(
        "%-10s %6d lines %8zu bytes %8zu nodes %7zu captures %7zu runs   parse %8.2f ms   parse + query walk %8.2f ms"
        "   highlight %8.2f ms   ratio %.2fx (rounds %.2f to %.2f; target <= 2x)\n",
        label, line_count, text.size(), nodes, captures, runs, median(parse_ms), median(walk_ms), median(highlight_ms),
        median(ratios), *least, *most);
}

}  // namespace

int main() {
    std::printf(
        "highlight_bench: medians of %d interleaved rounds (parse, walk, highlight of the same text in each); "
        "highlight includes its own parse; the ratio is highlight over parse within a round\n",
        kRepetitions);
    using highlight::Language;
    measure("Rust", Language::Rust, rust_source());
    measure("Python", Language::Python, python_source());
    measure("JavaScript", Language::Javascript, javascript_source());
    measure("TypeScript", Language::Typescript, typescript_source());
    measure("TSX", Language::Tsx, tsx_source());
    measure("JSON", Language::Json, json_source());
    measure("Go", Language::Go, go_source());
    measure("Solidity", Language::Solidity, solidity_source());
    return 0;
}
