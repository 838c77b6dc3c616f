#pragma once
// The client's --cloud-survey run: its option rules, the survey, the report
// written whole to --out and the summary lines on standard output.
#include <expected>
#include <string>

#include "client/clouds/survey.hpp"
#include "game/cli.hpp"

namespace client::clouds {

// The survey settings and the report path, or the option error's text.
struct SurveyPlan {
    SurveySettings settings;
    std::string out;
};
std::expected<SurveyPlan, std::string> plan_cloud_survey(const game::cli::ParsedArgs& args);

// The exit status: 0 once the report is written (whatever its pass), 2 on an option or write
// error, 1 when a run of the survey ended abnormally.
int run_cloud_survey_mode(const game::cli::ParsedArgs& args);

}  // namespace client::clouds
