/*
 * Gathers the figures of download tests and writes them as JSON, CSV lines and OpenMetrics text. A
 * report fills up in steps: the constructor stamps the start, CollectProbe and Collect copy a
 * downloader's snapshot, Tick cuts the running byte count into intervals, and End closes the last
 * of them. End reads the segment count and the probe time, so Collect has to run before it. A
 * figure that could not be measured is held as a value that is not finite, and each writer has its
 * own form for that: null in JSON, an empty cell in CSV, a sample left out of the metrics. For
 * several runs, Summarize reduces the reports to medians and extremes, which RunsJson and Metrics
 * print.
 */
#include "engine/TestReport.h"

#include "engine/Progress.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/SafeText.h"
#include "platform/inet/Url.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json; // keys in the order they are written

constexpr double BITS_PER_MBIT = 1e6;

// A number rounded to nDecimals decimals, or null when there is none (not finite). The JSON
// writer prints the shortest text that reads back as the rounded value: 912.4, not 912.40.
Json number(double value, int nDecimals) {
    if (!std::isfinite(value))
        return nullptr;
    // For 912.404 and 2 decimals the scale is 100: 91240.4 rounds to 91240, which gives 912.4.
    const double scale = std::pow(10.0, nDecimals);
    return std::round(value * scale) / scale + 0.0; // + 0.0: no "-0" for a small negative
}

// A rate in both units, under the names prefix + "_mibit_s" and prefix + "_mbit_s".
void putRate(Json& j, const std::string& prefix, double bitsPerS) {
    // 100,000,000 bits per second become 95.37 Mibit/s and 100 Mbit/s. A rate that is not finite
    // stays so through the division, and number turns both members into null.
    j[prefix + "_mibit_s"] = number(bitsPerS / BITS_PER_MIBIT, 2);
    j[prefix + "_mbit_s"] = number(bitsPerS / BITS_PER_MBIT, 2);
}

const char* endName(SegmentEnd e) {
    switch (e) {
    case SegmentEnd::COMPLETE:
        return "complete";
    case SegmentEnd::SHORT:
        return "short";
    case SegmentEnd::FAILED:
        return "error";
    case SegmentEnd::RUNNING:
        break;
    }
    // RUNNING leaves the switch and lands here. With no default case, a compiler that checks enum
    // switches can point out a new enumerator that has no name yet.
    return "running";
}

const char* testEndName(TestEnd e) {
    switch (e) {
    case TestEnd::COMPLETED:
        return "completed";
    case TestEnd::DURATION:
        return "duration";
    case TestEnd::INCOMPLETE:
        return "incomplete";
    case TestEnd::TIMED_OUT:
        return "timeout";
    case TestEnd::INTERRUPTED:
        return "interrupted";
    case TestEnd::REFUSED:
        break;
    }
    return "refused";
}

// A moment of the wall clock (seconds since 1970) in RFC 3339, UTC: "2026-12-16T15:40:00Z", or
// with nDecimals decimals of the second ("2026-12-16T15:40:00.123Z").
std::string rfc3339(double dSeconds, int nDecimals = 0) {
    // The cast drops the fraction of the second, which is taken up again below when decimals are
    // wanted.
    const auto t = static_cast<std::time_t>(dSeconds);
    std::tm tm{};
    char text[48] = "";
    // gmtime_r fills the caller's own tm, so threads do not share a buffer. It returns null for a
    // year that tm cannot hold, and the text is then empty.
    if (gmtime_r(&t, &tm) == nullptr)
        return "";
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = text;
    if (nDecimals > 0) {
        const double fraction = dSeconds - static_cast<double>(t);
        char decimals[16];
        std::snprintf(decimals, sizeof decimals, "%.*f", nDecimals, fraction < 0 ? 0.0 : fraction);
        // A fraction of 0.123 with 3 decimals prints as "0.123"; the 4 characters from index 1,
        // ".123", follow the seconds. The fraction is held at 0 or above because a minus sign
        // would shift that cut by one.
        out += std::string(decimals).substr(1, static_cast<size_t>(nDecimals) + 1);
    }
    return out + "Z";
}

// Serves the dates in a report. Durations do not come from here: they are passed in or taken from
// the nanosecond marks of the snapshot, so a wall clock that is set during a test does not change
// them.
double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Text from outside as a report keeps it: the password of every URL in it masked before
// anything is cut, then made safe.
std::string safeText(const std::string& text) {
    return SafeText(MaskUrlPasswordsInText(text));
}

// A CSV text cell, valid UTF-8. A spreadsheet runs a cell that begins with "=", "+", "-", "@",
// a tab or a carriage return as a formula: such a cell gets a leading "'" and quotes. Quoted
// also when it holds a comma, a quote or a line end (quotes doubled).
std::string csvField(const std::string& text) {
    std::string cell = ValidUtf8(text);
    const bool fFormula =
        !cell.empty() && std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos;
    // A formula cell skips the test for special characters and is quoted whatever else it holds:
    // =1+1 comes out as "'=1+1". Other text without a comma, quote or line end returns as it is,
    // and a"b becomes "a""b".
    if (fFormula)
        cell.insert(0, 1, '\'');
    else if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string out = "\"";
    for (char c : cell) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// A CSV number with nDecimals decimals; empty when there is none.
std::string csvNumber(double value, int nDecimals) {
    if (!std::isfinite(value))
        return "";
    char text[64];
    // Unlike number, this keeps trailing zeros: 912.4 with 2 decimals is 912.40.
    std::snprintf(text, sizeof text, "%.*f", nDecimals, value);
    return text;
}

// An OpenMetrics label value: valid UTF-8, backslash, quote and line end escaped.
std::string labelValue(const std::string& text) {
    std::string out;
    for (char c : ValidUtf8(text)) {
        if (c == '\\' || c == '"')
            out += '\\';
        // A raw line end would end the sample's line in the middle of its label, so it is written
        // as the two characters backslash and n.
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// An OpenMetrics sample value: the shortest text without exponent that reads back as the value.
std::string sampleValue(double value) {
    char text[64];
    // to_chars does not depend on the locale and writes no terminating zero, so the text's end is
    // taken from result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return std::string(text, result.ptr);
}

} // namespace

double IntervalReport::BitsPerSecond() const {
    // 1,250,000 bytes between 1.0 s and 1.5 s are 20,000,000 bits per second. An interval of no
    // length, which End can create, has no rate instead of a division by zero.
    return dEnd > dStart ? static_cast<double>(dwBytes) * 8.0 / (dEnd - dStart) : CTestReport::NONE;
}

RunsSummary Summarize(const std::vector<CTestReport>& runs) {
    std::vector<double> rates, steady, idle, loaded;
    for (const CTestReport& r : runs) {
        // Latency is gathered before the Measured check, so a run that measured no rate still adds
        // its round trips. The lists can therefore differ in length, and nMeasured counts the
        // rates alone.
        for (auto [pList, dMs] : {std::pair(&idle, r.m_latency.idle.dMedianMs),
                                  std::pair(&loaded, r.m_latency.loaded.dMedianMs)})
            if (r.m_latency.fMeasured && std::isfinite(dMs))
                pList->push_back(dMs);
        if (!r.Measured())
            continue;
        rates.push_back(r.BitsPerSecond());
        if (std::isfinite(r.m_dSteadyBitsPerS))
            steady.push_back(r.m_dSteadyBitsPerS);
    }
    const auto minOf = [](const std::vector<double>& v) {
        // min_element of an empty list returns its end, which must not be dereferenced.
        return v.empty() ? CTestReport::NONE : *std::min_element(v.begin(), v.end());
    };
    const auto maxOf = [](const std::vector<double>& v) {
        return v.empty() ? CTestReport::NONE : *std::max_element(v.begin(), v.end());
    };
    RunsSummary s;
    s.nRuns = static_cast<int>(runs.size());
    s.nMeasured = static_cast<int>(rates.size());
    s.dMedian = Median(rates);
    s.dMin = minOf(rates);
    s.dMax = maxOf(rates);
    s.dMedianSteady = Median(steady);
    s.dMinSteady = minOf(steady);
    s.dMaxSteady = maxOf(steady);
    s.dMedianIdleMs = Median(idle);
    s.dMedianLoadedMs = Median(loaded);
    return s;
}

// Takes its own copy because it sorts, so the caller's order stays. The values must not include
// NaN, which has no place in the order std::sort relies on; Summarize filters the steady rates and
// latencies for that reason.
double Median(std::vector<double> values) {
    if (values.empty())
        return CTestReport::NONE;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // {10, 20, 30} gives the middle value 20; {10, 20, 30, 50} gives the mean of the two middle
    // ones, 25.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The password is masked before the URL is stored, so JSON, CSV and metrics all print the masked
// form.
CTestReport::CTestReport(const std::string& strUrl)
    : m_strUrl(MaskUrlPassword(strUrl)), m_dStartedAt(wallNow()) {}

void CTestReport::CollectProbe(const DownloaderSnapshot& d, std::int64_t nsStart) {
    m_nConnections = d.nConnections;
    // Until the probe has ended, only the connection count is taken, and the other fields keep the
    // values they had.
    if (d.fProbeEnded) {
        m_dProbeSeconds = CDownloader::SecondsBetween(nsStart, d.nsProbeAnswered);
        m_dwSize = d.dwTotalSize;
        m_qwFileSize = d.qwFileSize;
        m_strProbeStatus = safeText(d.strProbeStatus);
        m_strRemoteAddress = d.strRemoteAddress;
    }
}

// Can be called again as a test goes on: the segment list and the launch time are rebuilt from the
// new snapshot, while the steady rate keeps its value as long as the marks do not give a new one.
void CTestReport::Collect(const DownloaderSnapshot& d, std::int64_t nsStart) {
    CollectProbe(d, nsStart);
    m_nSegments = d.nSegments;
    m_nSessionsAllowed = d.nSessionsAllowed;
    m_dwReceived = d.dwReceived;
    if (d.fProbeEnded)
        m_strCause = safeText(d.strCause);
    m_strTlsVersion = d.strTlsVersion;
    m_strTlsCipher = d.strTlsCipher;
    const CountMarkValue& tenth = d.marks[MARK_TENTH];
    const CountMarkValue& nineTenths = d.marks[MARK_NINE_TENTHS];
    // Measured only when bytes arrived between the two moments: a file so small that one read
    // passes both (or a file of 0 bytes) has no steady part.
    if (tenth.fReached && nineTenths.fReached && nineTenths.dwCount > tenth.dwCount &&
        nineTenths.nsSteady > tenth.nsSteady) {
        // With 10,000,000 bytes counted at 1 s and 90,000,000 at 5 s, the 80,000,000 bytes between
        // them took 4 s: 160,000,000 bits per second.
        m_dSteadyBitsPerS = static_cast<double>(nineTenths.dwCount - tenth.dwCount) * 8.0 /
                            CDownloader::SecondsBetween(tenth.nsSteady, nineTenths.nsSteady);
    }
    m_segments.clear();
    m_dLaunchSeconds = NONE;
    for (const SegmentSnapshot& seg : d.segments) {
        // A send time of 0 means that the segment has sent no request yet. The launch time is that
        // of the last request to leave: sends at 0.010, 0.030 and 0.020 s after the probe's end
        // give 0.030.
        if (d.fProbeEnded && seg.nsRequestSent != 0) {
            const double dLaunch = CDownloader::SecondsBetween(d.nsProbeEnded, seg.nsRequestSent);
            if (!(dLaunch <= m_dLaunchSeconds)) // also the first, against NONE
                m_dLaunchSeconds = dLaunch;
        }
        SegmentReport s;
        s.dwOffset = seg.dwStart;
        s.dwLength = seg.dwEnd - seg.dwStart;
        s.dwCounted = seg.dwReceived;
        s.eRange = seg.eRange;
        s.qwRangeTotal = seg.qwRangeTotal;
        s.eEnded = seg.eEnded;
        // A segment that has counted its whole length is complete, even while its worker is
        // still on its way out (the count is added before the worker marks its end, and a look
        // that sees the whole count may come in between).
        if (s.eEnded == SegmentEnd::RUNNING && s.dwLength != 0 && s.dwCounted == s.dwLength)
            s.eEnded = SegmentEnd::COMPLETE;
        // SegmentWorker stores the error text before it marks a segment FAILED, so the text
        // belongs to that end. For any other end the report's text stays empty.
        if (s.eEnded == SegmentEnd::FAILED)
            s.strError = safeText(seg.strError);
        m_segments.push_back(std::move(s));
    }
}

// dwCount is the running total, and an interval stores what was added to it: totals of 1000 at 1 s
// and 2500 at 2 s give intervals of 1000 and 1500 bytes. The total must not fall between calls,
// since the difference is unsigned.
void CTestReport::Tick(double dSeconds, DWORD dwCount) {
    // A tick that does not move the clock forward is dropped without touching m_dwLastCount, so
    // its bytes go to the next interval or to End.
    if (dSeconds <= m_dLastTick)
        return;
    m_intervals.push_back({m_dLastTick, dSeconds, dwCount - m_dwLastCount});
    m_dLastTick = dSeconds;
    m_dwLastCount = dwCount;
}

// Each way out leaves m_dwLastCount equal to dwCount, so the bytes of the intervals add up to the
// count of the whole test.
void CTestReport::End(TestEnd eEnd, double dSeconds, DWORD dwCount, const std::string& strError) {
    m_eEnd = eEnd;
    m_strError = MaskUrlPasswordsInText(strError);
    m_dSeconds = dSeconds;
    m_dwReceived = dwCount;
    m_dEndedAt = wallNow();
    // The last interval ends with the test; bytes counted at a moment that lasted nothing
    // (a count that a tick saw before its clock moved) join the interval before. A test that
    // never counted (refused, or ended before its segments started) has no interval; one
    // refused after segments counted (a segment's connection refused) has the interval of
    // those bytes.
    const bool fRefused = eEnd == TestEnd::REFUSED;
    if ((fRefused || m_nSegments == 0) && dwCount == m_dwLastCount)
        return;
    // A refused test's time includes the probe, while ticks count from the probe's end. Refused at
    // 0.8 s after a probe of 0.3 s, its last interval ends at 0.5 s.
    const double dEnd =
        fRefused && std::isfinite(m_dProbeSeconds) ? dSeconds - m_dProbeSeconds : dSeconds;
    if (dEnd > m_dLastTick) {
        Tick(dEnd, dwCount);
        return;
    }
    if (dwCount == m_dwLastCount)
        return;
    // Without a tick there is no interval to join, so one of no length is made to hold the bytes;
    // BitsPerSecond gives no rate for it.
    if (m_intervals.empty())
        m_intervals.push_back({m_dLastTick, m_dLastTick, 0});
    // If the last tick saw 900 bytes at 5.0 s and the test ends at 5.0 s with 1000, the remaining
    // 100 are added to that tick's interval.
    m_intervals.back().dwBytes += dwCount - m_dwLastCount;
    m_dwLastCount = dwCount;
}

double CTestReport::BitsPerSecond() const {
    // A test that lasted no time has a rate of 0 here, not NONE as an interval has, so the JSON
    // shows 0 and not null for it.
    return m_dSeconds > 0 ? static_cast<double>(m_dwReceived) * 8.0 / m_dSeconds : 0.0;
}

double CTestReport::CurrentBitsPerSecond() const {
    return m_intervals.empty() ? NONE : m_intervals.back().BitsPerSecond();
}

// A segment at offset 0 is left out: a server that ignores its range still sends the bytes it
// asked for, from the start of the file.
int CTestReport::RangesIgnored() const {
    return static_cast<int>(std::count_if(
        m_segments.begin(), m_segments.end(),
        [](auto& s) { return s.dwOffset != 0 && s.eRange == SegmentRange::IGNORED; }));
}

int CTestReport::Refused() const {
    return static_cast<int>(std::count_if(
        m_segments.begin(), m_segments.end(),
        [](auto& s) { return s.eRange == SegmentRange::REFUSED; }));
}

// Refused segments are excluded because Refused counts them; otherwise one segment would appear in
// two warnings.
int CTestReport::BrokenOff() const {
    return static_cast<int>(std::count_if(
        m_segments.begin(), m_segments.end(),
        [](auto& s) {
            return s.eRange != SegmentRange::REFUSED &&
                   (s.eEnded == SegmentEnd::SHORT || s.eEnded == SegmentEnd::FAILED);
        }));
}

std::vector<std::string> CTestReport::Warnings() const {
    std::vector<std::string> warnings;
    const int nSegments = static_cast<int>(m_segments.size());
    const std::string ofAll = " of " + std::to_string(nSegments) + " connections";
    // An empty TLS version means a connection without TLS, where there was no certificate to
    // verify.
    if (!m_strTlsVersion.empty() && !m_fTlsVerified)
        warnings.push_back("--insecure: the server's certificate was not verified");
    if (const int n = RangesIgnored(); n > 0)
        warnings.push_back("the server ignored the byte range on " + std::to_string(n) + ofAll +
                           ": each of them read from the start of the file");
    if (const int n = Refused(); n > 0) {
        // Each status once, in the order the segments met them.
        std::vector<std::string> statuses;
        for (const SegmentReport& s : m_segments)
            if (s.eRange == SegmentRange::REFUSED &&
                std::find(statuses.begin(), statuses.end(), s.strError) == statuses.end())
                statuses.push_back(s.strError);
        // Statuses met as 503, 429, 503 are listed as "503, 429".
        std::string with;
        for (const std::string& status : statuses)
            with += (with.empty() ? "" : ", ") + status;
        warnings.push_back("the server refused " + std::to_string(n) + ofAll + " with " + with +
                           ": they counted nothing");
    }
    if (const int n = BrokenOff(); n > 0) {
        std::string strWhy;
        // The first failed segment that has a text explains them all. Segments that ended SHORT
        // carry no text and are passed over.
        for (const SegmentReport& s : m_segments) {
            if (s.eRange != SegmentRange::REFUSED && s.eEnded == SegmentEnd::FAILED &&
                !s.strError.empty()) {
                strWhy = ": " + s.strError;
                break;
            }
        }
        warnings.push_back(std::to_string(n) + ofAll + " broke off before their range ended" +
                           strWhy);
    }
    for (const SegmentReport& s : m_segments) {
        if (s.eRange == SegmentRange::OTHER_SIZE) {
            warnings.push_back("the server's file is " + std::to_string(s.qwRangeTotal) +
                               " bytes, not the " + std::to_string(m_qwFileSize) +
                               " bytes the probe found");
            // One warning is enough, however many segments saw the other size.
            break;
        }
    }
    if (m_nSessionsAllowed >= 0) {
        // The advice is the number of log-ons that worked: 3 leads to --connections=3. After 0 it
        // is 1, since a test needs a connection.
        const int nTry = std::max(1, m_nSessionsAllowed);
        warnings.push_back("the server refused a log-on after " +
                           std::to_string(m_nSessionsAllowed) + " of the " +
                           std::to_string(m_nSegments) +
                           " connections had logged on: it limits sessions; try --connections=" +
                           std::to_string(nTry));
    }
    // Both markers for an unknown size are ruled out first, as they would otherwise be compared
    // and printed as byte counts.
    if (m_qwFileSize != FILE_SIZE_UNKNOWN && m_dwSize != SIZE_UNKNOWN && m_qwFileSize > m_dwSize)
        warnings.push_back("the file is " + std::to_string(m_qwFileSize) +
                           " bytes: the test measures its first " + std::to_string(m_dwSize) +
                           " bytes");
    if (!m_latency.strWarning.empty())
        warnings.push_back(m_latency.strWarning);
    return warnings;
}

// 12.34 and 45.67 give "12.3 ms idle, 45.7 ms under load (+33.3 ms)". The difference is taken from
// the unrounded values, so it can be 0.1 off from that of the two figures shown.
std::string FormatLatency(double dIdleMs, double dLoadedMs) {
    const auto ms = [](double d) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f ms", d);
        return std::string(std::isfinite(d) ? text : "none");
    };
    std::string text = ms(dIdleMs) + " idle, " + ms(dLoadedMs) + " under load";
    // Rounding before printing, with 0.0 added, makes a difference of -0.04 read "+0.0 ms" and not
    // "-0.0 ms". If either value is missing, the difference is not finite and the bracket is left
    // out.
    if (const double dAdded = std::round((dLoadedMs - dIdleMs) * 10) / 10 + 0.0;
        std::isfinite(dAdded)) {
        char added[32];
        std::snprintf(added, sizeof added, " (%+.1f ms)", dAdded);
        text += added;
    }
    return text;
}

std::string CTestReport::LatencyText() const {
    if (!m_latency.fMeasured)
        return "";
    // A phase without a median reads "none", so a measurement that got no round trip differs from
    // one that was not made, which gives an empty text.
    return "Latency: " + FormatLatency(m_latency.idle.dMedianMs, m_latency.loaded.dMedianMs);
}

namespace {

// The latency member: null when not measured; each phase null without a round trip.
Json latencyJson(const LatencyReport& latency) {
    if (!latency.fMeasured)
        return nullptr;
    const auto phase = [](const LatencyFigures& f) {
        if (f.nSamples == 0)
            return Json(nullptr);
        Json o;
        o["samples"] = f.nSamples;
        o["min_ms"] = number(f.dMinMs, 1);
        o["median_ms"] = number(f.dMedianMs, 1);
        o["p90_ms"] = number(f.dP90Ms, 1);
        return o;
    };
    Json j;
    j["idle"] = phase(latency.idle);
    j["loaded"] = phase(latency.loaded);
    j["added_ms"] = number(latency.AddedMs(), 1);
    return j;
}

// The members come out in the order they are assigned here, so moving a line changes the output.
Json reportJson(const CTestReport& r) {
    Json j;
    j["url"] = r.m_strUrl;
    j["version"] = VELTRANO_VERSION;
    j["start_time"] = rfc3339(r.m_dStartedAt, 3);
    // "error" is absent when there is none, while the members below stay present as null.
    if (!r.m_strError.empty())
        j["error"] = r.m_strError;
    const auto textOrNull = [](const std::string& text) {
        return text.empty() ? Json(nullptr) : Json(text);
    };
    j["cause"] = textOrNull(r.m_strCause);
    // The TLS version tells whether TLS was in use. Without it all three members are null, so
    // tls_verified is false only for a TLS connection whose certificate was not verified.
    const bool fTls = !r.m_strTlsVersion.empty();
    j["tls_verified"] = fTls ? Json(r.m_fTlsVerified) : Json(nullptr);
    j["tls_version"] = fTls ? Json(r.m_strTlsVersion) : Json(nullptr);
    j["tls_cipher"] = fTls ? Json(r.m_strTlsCipher) : Json(nullptr);
    j["probe_status"] = textOrNull(r.m_strProbeStatus);
    j["remote_address"] = textOrNull(r.m_strRemoteAddress);
    j["file_size"] = r.m_qwFileSize == FILE_SIZE_UNKNOWN ? Json(nullptr) : Json(r.m_qwFileSize);
    j["size"] = r.m_dwSize == SIZE_UNKNOWN ? Json(nullptr) : Json(r.m_dwSize);
    j["bytes"] = r.m_dwReceived;
    j["seconds"] = number(r.m_dSeconds, 6);
    j["probe_seconds"] = number(r.m_dProbeSeconds, 6);
    j["launch_seconds"] = number(r.m_dLaunchSeconds, 6);
    putRate(j, "throughput", r.BitsPerSecond());
    putRate(j, "steady", r.m_dSteadyBitsPerS);
    j["latency"] = latencyJson(r.m_latency);
    j["connections"] = r.m_nConnections;
    j["segments"] = r.m_nSegments;
    j["ranges_ignored"] = r.RangesIgnored();
    Json segments = Json::array();
    for (const SegmentReport& s : r.m_segments) {
        Json o;
        o["offset"] = s.dwOffset;
        o["length"] = s.dwLength;
        o["counted"] = s.dwCounted;
        // True for an honoured range alone: ignored, refused and other-size segments all show
        // false.
        o["ranged"] = s.eRange == SegmentRange::HONOURED;
        o["ended"] = endName(s.eEnded);
        o["error"] = s.eEnded == SegmentEnd::FAILED ? Json(s.strError) : Json(nullptr);
        segments.push_back(std::move(o));
    }
    j["segment_details"] = std::move(segments);
    j["warnings"] = r.Warnings();
    Json intervals = Json::array();
    for (const IntervalReport& i : r.m_intervals) {
        Json o;
        o["start"] = number(i.dStart, 6);
        o["end"] = number(i.dEnd, 6);
        o["bytes"] = i.dwBytes;
        putRate(o, "rate", i.BitsPerSecond());
        intervals.push_back(std::move(o));
    }
    j["intervals"] = std::move(intervals);
    j["completed"] = r.Completed();
    j["ended_by"] = testEndName(r.m_eEnd);
    return j;
}

// Text that is not UTF-8 (a server's words) is replaced, not refused: the report is written
// whatever the server sent.
std::string dump(const Json& j) {
    // The -1 puts the whole document on one line, and the false leaves characters beyond ASCII
    // unescaped. With the library's default handler, invalid UTF-8 would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string CTestReport::Json() const {
    return dump(reportJson(*this));
}

// Inside the class, Json names the member function, so the type has to be written ::Json.
std::string CTestReport::RunsJson(const std::vector<CTestReport>& runs) {
    ::Json j;
    ::Json list = ::Json::array();
    for (const CTestReport& r : runs)
        list.push_back(reportJson(r));
    j["runs"] = std::move(list);
    const RunsSummary summary = Summarize(runs);
    ::Json s;
    s["runs"] = summary.nRuns;
    s["measured"] = summary.nMeasured;
    // The same six figures are written once per unit. A figure that no run supplied is still not
    // finite after the division and becomes null.
    for (const auto& [unit, divisor] :
         {std::pair("mibit_s", BITS_PER_MIBIT), std::pair("mbit_s", BITS_PER_MBIT)}) {
        const std::string u = unit;
        s["median_" + u] = number(summary.dMedian / divisor, 2);
        s["min_" + u] = number(summary.dMin / divisor, 2);
        s["max_" + u] = number(summary.dMax / divisor, 2);
        s["median_steady_" + u] = number(summary.dMedianSteady / divisor, 2);
        s["min_steady_" + u] = number(summary.dMinSteady / divisor, 2);
        s["max_steady_" + u] = number(summary.dMaxSteady / divisor, 2);
    }
    s["median_idle_latency_ms"] = number(summary.dMedianIdleMs, 1);
    s["median_loaded_latency_ms"] = number(summary.dMedianLoadedMs, 1);
    j["summary"] = std::move(s);
    return dump(j);
}

// The columns must stay in step with CsvLine, which joins its cells by position. Neither text ends
// with a line end.
std::string CTestReport::CsvHeader() {
    return "time,url,size,bytes,seconds,mbit_s,steady_mbit_s,completed,cause,start_time,version,"
           "remote_address,idle_latency_ms,loaded_latency_ms";
}

std::string CTestReport::CsvLine() const {
    const std::string time = rfc3339(m_dEndedAt);
    std::string cause;
    // The cause is empty for a completed test and "duration" for one that its time limit ended
    // with a rate measured. Any other end gives the error text, followed by ": " and the cause
    // when there is one.
    if (m_eEnd == TestEnd::DURATION && Measured())
        cause = "duration";
    else if (m_eEnd != TestEnd::COMPLETED)
        cause = m_strCause.empty() ? m_strError : m_strError + ": " + m_strCause;
    return time + "," + csvField(m_strUrl) + "," +
           (m_dwSize == SIZE_UNKNOWN ? "" : std::to_string(m_dwSize)) + "," +
           std::to_string(m_dwReceived) + "," + csvNumber(m_dSeconds, 6) + "," +
           csvNumber(BitsPerSecond() / BITS_PER_MBIT, 2) + "," +
           csvNumber(m_dSteadyBitsPerS / BITS_PER_MBIT, 2) + "," +
           (Completed() ? "true" : "false") + "," + csvField(cause) + "," +
           rfc3339(m_dStartedAt, 3) + "," + VELTRANO_VERSION + "," + csvField(m_strRemoteAddress) +
           "," + csvNumber(m_latency.idle.dMedianMs, 1) + "," +
           csvNumber(m_latency.loaded.dMedianMs, 1);
}

std::string CTestReport::Metrics(const std::vector<CTestReport>& runs) {
    // OpenMetrics text has to end with the EOF line, so it is written even when there is nothing
    // to report; this also keeps front and back below from an empty list.
    if (runs.empty())
        return "# EOF\n";
    // Time and bytes are summed over the runs, while the rates are medians. The byte sum is a
    // double because several 32-bit counts can exceed 2^32 together.
    double dSeconds = 0;
    double dBytes = 0;
    for (const CTestReport& r : runs) {
        dSeconds += r.m_dSeconds;
        dBytes += r.m_dwReceived;
    }
    const RunsSummary summary = Summarize(runs);
    // One run without a rate is enough to report 0, and the rate, byte and connection gauges are
    // then left out; duration and timestamp are still written.
    const bool fUp = summary.nMeasured == summary.nRuns;
    // The first run's URL labels every sample, and its connection count is the one shown, so the
    // runs should belong to the same test.
    const std::string urlLabel = "url=\"" + labelValue(runs.front().m_strUrl) + "\"";
    const std::string label = "{" + urlLabel + "} ";
    std::string out;
    const auto gauge = [&](const char* name, const char* help, double value) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" + name +
               label + sampleValue(value) + "\n";
    };
    gauge("veltrano_up", "Whether the last throughput test measured a rate (1) or failed (0).",
          fUp ? 1 : 0);
    if (fUp) {
        // Summarize gives bits per second, and the gauge is in bytes per second.
        gauge("veltrano_download_bytes_per_second",
              "Download throughput of the last test: bytes counted over its duration.",
              summary.dMedian / 8.0);
        if (std::isfinite(summary.dMedianSteady))
            gauge("veltrano_steady_bytes_per_second",
                  "Download rate between a tenth and nine tenths of the file.",
                  summary.dMedianSteady / 8.0);
        gauge("veltrano_downloaded_bytes", "Bytes counted by the last test.", dBytes);
        gauge("veltrano_connections", "Connections the last test's plan was made for.",
              runs.front().m_nConnections);
    }
    // Latency does not depend on fUp: round trips that were measured are reported even when a run
    // failed. Both phases are samples of one metric under a single HELP and TYPE, which gauge,
    // writing a header per sample, cannot produce.
    if (std::isfinite(summary.dMedianIdleMs) || std::isfinite(summary.dMedianLoadedMs)) {
        const char* name = "veltrano_latency_seconds";
        out += std::string("# HELP ") + name +
               " Median round trip to the test server, idle before the test and under its "
               "load.\n# TYPE " +
               name + " gauge\n";
        for (auto [phase, dMs] : {std::pair("idle", summary.dMedianIdleMs),
                                  std::pair("loaded", summary.dMedianLoadedMs)})
            if (std::isfinite(dMs))
                out += std::string(name) + "{" + urlLabel + ",phase=\"" + phase + "\"} " +
                       sampleValue(dMs / 1000.0) + "\n";
    }
    gauge("veltrano_duration_seconds", "Duration of the last test, from the size probe's end.",
          dSeconds);
    gauge("veltrano_last_run_timestamp_seconds", "When the last test ended, in Unix time.",
          runs.back().m_dEndedAt);
    return out + "# EOF\n";
}

// Returns an empty text on success and the reason when a CFileException stopped it; other
// exceptions reach the caller.
std::string WriteFileAtomically(const std::string& path, const std::string& text) {
    try {
        // Readable by everyone: a collector running as another user reads it.
        CAtomicFileWriter file(path, 0644, true);
        file.Write(text.data(), text.size());
        // Comes after the whole text is written: when Write throws, Commit is not reached.
        file.Commit();
    } catch (const CFileException& e) {
        return e.what();
    }
    return "";
}
