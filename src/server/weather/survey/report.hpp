#pragma once
// The survey's result as one JSON document: a small value model whose objects keep their keys in
// byte order, its writer (numbers to four places, null for what is not finite) and the builder.
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "server/weather/survey/run.hpp"

namespace server::world_weather::survey {

struct ReportValue;
using ReportArray = std::vector<ReportValue>;
using ReportObject = std::map<std::string, ReportValue>;

struct ReportValue {
    std::variant<std::monostate, bool, double, std::string, ReportArray, ReportObject> v;
};

void write_report_value(const ReportValue& value, std::string& out, std::size_t indent);
ReportValue survey_report_value(const SurveyResult& result);
// The document's text with its closing line feed.
std::string survey_report_text(const SurveyResult& result);

}  // namespace server::world_weather::survey
