// Makes at most one call the way the command-line program does, so that the
// tests can look at a real process: what reaches standard output (debug
// lines) and which shared libraries it has loaded.
//
//   kelp_sdk_probe noload
//   kelp_sdk_probe call <region> <action> <kubeconfig> <secret>
#include "sdk/sdk.hpp"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool CurlLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libcurl") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "noload" || (mode == "call" && argc == 6)) {
    auto request = kelp::sdk::requests::NewCommonRequest();
    request->Base().Method = "POST";
    request->Base().Scheme = "https";
    request->Base().RegionId = mode == "call" ? argv[2] : "r1";
    request->Product = "tarn";
    request->EndpointType = "regional";
    request->Version = "2018-08-08";
    request->ApiName = mode == "call" ? argv[3] : "DescribeVirtualNodes";
    if (mode == "call") request->GetQueryParams()["KubeConfig"] = argv[4];

    kelp::sdk::Client client;
    if (auto status = client.InitWithAccessKey(request->Base().RegionId, "probe-key-id",
                                               mode == "call" ? argv[5] : "unused");
        !status) {
      std::fprintf(stderr, "%s\n", status.error().Message().c_str());
      return 1;
    }
    client.EndpointType = request->EndpointType;
    if (mode == "call") {
      auto response = client.ProcessCommonRequest(*request);
      if (!response) {
        std::printf("error: %s\n", response.error().Message().c_str());
      } else {
        std::printf("status: %d\n", response->GetHttpStatus());
      }
    }
    std::printf("libcurl loaded: %s\n", CurlLoaded() ? "yes" : "no");
    return 0;
  }
  std::fprintf(stderr, "usage: kelp_sdk_probe noload | call <region> <action> <kubeconfig> <secret>\n");
  return 2;
}
