// The report's writers on any text: the JSON parses, the CSV line is one record of as many cells as
// the header (RFC 4180) whose URL cell is the masked URL as valid UTF-8, a "'" before a text a
// spreadsheet would run as a formula, and the OpenMetrics text is well formed with the masked URL
// as its label. Each checked apart from the writers.
#include "engine/TestReport.h"
#include "platform/base/SafeText.h"
#include "platform/inet/Url.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view FORMULA_STARTS = "=+-@\t\r";

void require(bool fHolds) {
    if (!fHolds)
        std::abort();
}

// The cells of one CSV record, RFC 4180; false when line is not exactly one record.
bool readCsvRecord(std::string_view line, std::vector<std::string>& cells) {
    size_t i = 0;
    for (;;) {
        std::string cell;
        if (i < line.size() && line[i] == '"') {
            for (++i;; ++i) {
                if (i >= line.size())
                    return false; // no closing quote
                if (line[i] == '"' && (i + 1 >= line.size() || line[i + 1] != '"'))
                    break;
                if (line[i] == '"')
                    ++i; // a doubled quote
                cell += line[i];
            }
            ++i;
        } else {
            while (i < line.size() && line[i] != ',') {
                if (line[i] == '"' || line[i] == '\r' || line[i] == '\n')
                    return false;
                cell += line[i++];
            }
        }
        cells.push_back(cell);
        if (i == line.size())
            return true;
        if (line[i] != ',')
            return false;
        ++i;
    }
}

// The label value of one OpenMetrics sample line name{url="..."} value, unescaped; false when
// the line is not one.
bool readSampleLabel(std::string_view line, std::string& value) {
    const size_t open = line.find("{url=\"");
    if (open == std::string_view::npos || open == 0)
        return false;
    size_t i = open + 6;
    for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') {
            if (++i >= line.size() ||
                std::string_view("\\\"n").find(line[i]) == std::string_view::npos)
                return false;
            value += line[i] == 'n' ? '\n' : line[i];
        } else {
            value += line[i];
        }
    }
    const std::string_view rest = line.substr(std::min(i, line.size()));
    return rest.size() > 3 && rest.substr(0, 3) == "\"} " &&
           rest.substr(3).find_first_not_of("0123456789.-") == std::string_view::npos;
}

void checkMetrics(const std::string& text, const std::string& url) {
    require(text.size() >= 6 && text.compare(text.size() - 6, 6, "# EOF\n") == 0);
    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != text.size() - 1; begin = end + 1) {
        const std::string_view line(text.data() + begin, end - begin);
        if (line.substr(0, 7) == "# HELP " || line.substr(0, 7) == "# TYPE ")
            continue;
        std::string label;
        require(readSampleLabel(line, label) && label == url);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string url = in.ConsumeRandomLengthString(200);
    CTestReport r(url);
    r.m_strCause = in.ConsumeRandomLengthString(200);
    r.m_strProbeStatus = in.ConsumeRandomLengthString(100);
    r.m_strTlsVersion = in.ConsumeRandomLengthString(20);
    r.m_strTlsCipher = in.ConsumeRandomLengthString(40);
    r.m_dwSize = in.ConsumeIntegral<DWORD>();
    r.m_nSegments = in.ConsumeIntegralInRange(0, MAX_SEGMENTS);
    for (int i = 0; i < r.m_nSegments; ++i) {
        SegmentReport s;
        s.eRange = static_cast<SegmentRange>(in.ConsumeIntegralInRange(0, 4));
        s.eEnded = static_cast<SegmentEnd>(in.ConsumeIntegralInRange(0, 3));
        s.strError = in.ConsumeRandomLengthString(100);
        r.m_segments.push_back(s);
    }
    r.m_dSteadyBitsPerS = in.ConsumeBool() ? CTestReport::NONE : in.ConsumeIntegral<DWORD>();
    r.Tick(in.ConsumeIntegralInRange(0, 1000) / 10.0, in.ConsumeIntegral<DWORD>());
    const auto eEnd = static_cast<TestEnd>(in.ConsumeIntegralInRange(0, 5));
    r.End(eEnd, in.ConsumeIntegralInRange(0, 100000) / 1000.0, in.ConsumeIntegral<DWORD>(),
          in.ConsumeRemainingBytesAsString());
    const std::string masked = ValidUtf8(MaskUrlPassword(url));

    const nlohmann::json j = nlohmann::json::parse(r.Json(), nullptr, false);
    require(!j.is_discarded() && j.at("url").is_string());
    if (ValidUtf8(url) == url)
        require(j.at("url") == masked);

    std::vector<std::string> cells;
    const std::string header = CTestReport::CsvHeader();
    require(readCsvRecord(r.CsvLine(), cells) &&
            cells.size() == static_cast<size_t>(std::count(header.begin(), header.end(), ',')) + 1);
    const bool fFormula = !masked.empty() && FORMULA_STARTS.find(masked[0]) != std::string::npos;
    require(cells[1] == (fFormula ? "'" : "") + masked);
    for (const std::string& cell : cells)
        require(ValidUtf8(cell) == cell &&
                (cell.empty() || cell[0] == '\'' ||
                 FORMULA_STARTS.find(cell[0]) == std::string::npos ||
                 cell.find_first_not_of("-0123456789.") == std::string::npos)); // a number

    checkMetrics(CTestReport::Metrics({r}), masked);
    checkMetrics(CTestReport::Metrics({r, r}), masked);
    return 0;
}
