#pragma once
// What ffprobe sees of one service of a transport stream: the independent
// view the recorder and export tests compare their files with. Needs
// ffprobe and python3.
#include "testsupport/test_support.h"

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace telvana::korvex::testing {

inline std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The streams of the service whose name ends in `suffix`: codec -> PIDs,
// plus "service" -> id, PMT PID, PCR PID.
inline std::map<std::string, std::vector<uint32_t>> probeService(const std::string& file, const std::string& suffix) {
    const std::string script =
        "import json,sys\n"
        "d=json.load(sys.stdin)\n"
        "for p in d.get(\"programs\",[]):\n"
        "  if not p.get(\"tags\",{}).get(\"service_name\",\"\").endswith(\"" +
        suffix +
        "\"): continue\n"
        "  print(\"service\",p[\"program_id\"],p[\"pmt_pid\"],p[\"pcr_pid\"])\n"
        "  for s in p.get(\"streams\",[]): print(s[\"codec_name\"],int(s[\"id\"],16))\n";
    const std::string out = testsupport::commandOutput("ffprobe -v quiet -show_programs -of json " + quoted(file) +
                                                       " | python3 -c " + quoted(script));
    std::map<std::string, std::vector<uint32_t>> found;
    std::istringstream lines(out);
    std::string kind;
    while (lines >> kind) {
        const int values = kind == "service" ? 3 : 1;
        for (int i = 0; i < values; ++i) {
            uint32_t value = 0;
            lines >> value;
            found[kind].push_back(value);
        }
    }
    return found;
}

} // namespace telvana::korvex::testing
