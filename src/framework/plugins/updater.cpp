// The self-updater: checks the feed named in the packaged configuration, downloads and verifies the
// package it offers, and hands over to it as the installer of the new launcher, which ends this one.
//
//   updater|check {}                        -> null, or {rid, version, body} (body: the notes or null)
//   updater|download {rid}                  -> null once the package is downloaded and verified
//   updater|install {rid}                   -> verifies the downloaded package again and starts it; the
//                                              launcher then ends
//   updater|download_and_install {rid}      -> both; answers only when it fails
//
// Network and file work runs on the runtime's blocking pool; the offers live on the main thread.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "base/runtime.hpp"
#include "framework/app.hpp"
#include "framework/platform/app_platform.hpp"
#include "framework/plugins/plugins.hpp"
#include "framework/plugins/updater/check.hpp"
#include "framework/plugins/updater/download.hpp"
#include "framework/plugins/updater/installer.hpp"

namespace launcher::framework {

namespace {

using nlohmann::json;

struct Settings {
  std::string endpoint;
  updater::PublicKey key;
  Version current;
  std::string identifier;
  net::Settings network;
};

// The plugin's settings come from the packaged configuration: {"endpoints": [one HTTPS address], "pubkey":
// the Base64 public-key file}; how its transfers run, from whoever made the plugin.
Result<Settings> read_settings(const AppContext& context, const net::Settings& network) {
  const json& all = context.config.plugin_settings;
  const auto it = all.is_object() ? all.find("updater") : all.end();
  if (it == all.end() || !it->is_object()) return Fail("the configuration has no settings for the updater");
  const json& settings = *it;
  const auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->size() != 1 || !(*endpoints)[0].is_string() ||
      !(*endpoints)[0].get<std::string>().starts_with("https://")) {
    return Fail("the updater's `endpoints` must be a list of one HTTPS address");
  }
  const auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) return Fail("the updater's `pubkey` is not a text");
  auto key = updater::decode_public_key(pubkey->get<std::string>());
  if (!key) return Fail(std::move(key.error()));
  auto current = parse_version(context.config.version);
  if (!current) return Fail("the launcher's own version is " + current.error());
  return Settings{.endpoint = (*endpoints)[0].get<std::string>(),
                  .key = key.value(),
                  .current = std::move(current.value()),
                  .identifier = context.config.identifier,
                  .network = network};
}

// Runs the installer hand-off's last step: the launcher ends at once, without waiting for the installer.
[[noreturn]] void end_launcher() {
  std::fflush(nullptr);
  std::_Exit(0);
}

// Moves a move-only value into a copyable closure for the main loop.
template <class T>
std::shared_ptr<T> boxed(T value) {
  return std::make_shared<T>(std::move(value));
}

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(net::Settings network) : network_(std::move(network)) {}
  std::string_view name() const override { return "updater"; }
  std::string_view command_group() const override { return "updater"; }

  Status setup(App& app) override {
    auto settings = read_settings(app.context(), network_);
    if (!settings) return Fail(std::move(settings.error()));
    settings_ = std::make_shared<const Settings>(std::move(settings.value()));
    return {};
  }

  bool handle(std::string_view command, Invocation& call, const PermissionAuthority::Decision&) override {
    if (command == "check") {
      asio::co_spawn(shared_runtime().workers(), run_check(std::move(call)), asio::detached);
    } else if (command == "download" || command == "download_and_install" || command == "install") {
      start_package_step(command, call);
    } else {
      return false;
    }
    return true;
  }

 private:
  struct Offer {
    updater::Update update;
    std::shared_ptr<updater::PackageFile> package;  // once downloaded and verified
    bool busy = false;
  };

  asio::awaitable<void> run_check(Invocation call) {
    const Settings& settings = *settings_;
    // Named, not temporary: GCC 12 destroys some temporaries of a co_await expression twice.
    auto job = [&settings] { return updater::check_feed(settings.endpoint, settings.current, settings.network); };
    auto found = co_await run_blocking(job);
    platform::AppPlatform::post([this, call = boxed(std::move(call)), found = boxed(std::move(found))] {
      if (!*found) return call->reject(std::move(found->error()));
      if (!found->value()) return call->resolve(nullptr);
      const std::uint64_t rid = next_rid_++;
      updater::Update& update = *found->value();
      json answer = {{"rid", rid}, {"version", update.version}, {"body", nullptr}};
      if (update.notes) answer["body"] = *update.notes;
      offers_.emplace(rid, Offer{std::move(update), nullptr, false});
      call->resolve(answer);
    });
  }

  // On the main thread: finds the offer, marks it busy and starts the blocking step.
  void start_package_step(std::string_view command, Invocation& call) {
    auto found = call.json_arg("rid");
    if (!found) return call.reject(found.error());
    const json* rid = found.value();
    if (!rid->is_number_unsigned()) {
      return call.reject(argument_error(call.command(), "rid", "expected an unsigned integer"));
    }
    const auto it = offers_.find(rid->get<std::uint64_t>());
    if (it == offers_.end()) return call.reject("no update has the id " + rid->dump());
    Offer& offer = it->second;
    if (offer.busy) return call.reject("this update is already being downloaded or installed");
    const bool download = command != "install";
    const bool install = command != "download";
    if (!download && !offer.package) return call.reject("this update has not been downloaded");
    offer.busy = true;
    // A package that is to be installed leaves the offer: a failed start deletes it.
    std::shared_ptr<updater::PackageFile> package = download ? nullptr : std::move(offer.package);
    auto launcher_args = platform::process_arguments();
    if (!launcher_args.empty()) launcher_args.erase(launcher_args.begin());
    asio::co_spawn(shared_runtime().workers(),
                   run_package_step(it->first, offer.update, std::move(package), install, std::move(launcher_args),
                                    std::move(call)),
                   asio::detached);
  }

  asio::awaitable<void> run_package_step(std::uint64_t rid, updater::Update update,
                                         std::shared_ptr<updater::PackageFile> package, bool install,
                                         std::vector<std::string> launcher_args, Invocation call) {
    const Settings& settings = *settings_;
    auto job = [&]() -> Result<std::shared_ptr<updater::PackageFile>> {
      if (!package) {
        auto folder = updater::application_cache_folder(settings.identifier);
        if (!folder) return Fail(std::move(folder.error()));
        auto downloaded = updater::download_package(update, settings.key, folder.value(), settings.network);
        if (!downloaded) return Fail(std::move(downloaded.error()));
        package = std::make_shared<updater::PackageFile>(std::move(downloaded.value()));
      } else if (Status verified = updater::verify_package(*package, settings.key, update.signature); !verified) {
        // A package kept since its download is checked again, through its own descriptor, right before it
        // is started.
        package.reset();
        return Fail(std::move(verified.error()));
      }
      if (!install) return package;
      auto started = updater::start_installer(*package, launcher_args);
      if (!started) {
        package.reset();  // deletes the package before the page hears of the failure
        return Fail(std::move(started.error()));
      }
      package->keep();
      end_launcher();
    };
    auto done = co_await run_blocking(job);
    platform::AppPlatform::post([this, rid, call = boxed(std::move(call)), done = boxed(std::move(done))] {
      Offer& offer = offers_.at(rid);
      offer.busy = false;
      if (!*done) return call->reject(std::move(done->error()));
      offer.package = std::move(done->value());
      call->resolve(nullptr);
    });
  }

  const net::Settings network_;
  std::shared_ptr<const Settings> settings_;
  std::map<std::uint64_t, Offer> offers_;  // main thread only
  std::uint64_t next_rid_ = 1;
};

}  // namespace

net::Settings updater_network(std::string ca_file) {
  return net::Settings{.protocols = net::Protocols::https_only(), .ca_file = std::move(ca_file)};
}

std::unique_ptr<Plugin> updater_plugin(net::Settings network) {
  return std::make_unique<UpdaterPlugin>(std::move(network));
}

}  // namespace launcher::framework
