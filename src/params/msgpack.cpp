#include "params/body_forms.h"
#include "params/record_sax.h"

namespace outcrop {

// Members are stored as they are read, so what came before a bad value or a break stays.
bool BindMsgpack(std::string_view body, StepConfig& config) {
  RecordSax sax(config, KeyScope::kRecord, RecordSax::Rules::kMsgpack);
  nlohmann::json::sax_parse(body.begin(), body.end(), &sax, nlohmann::json::input_format_t::msgpack,
                            false);
  return !sax.broken() && !sax.mismatched();
}

}  // namespace outcrop
