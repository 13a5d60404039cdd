// Placeholder until the window shell lands.
#include "shell/shell.hpp"

#include <stdexcept>
#include <vector>

namespace quenvart::shell {

struct ApplicationContext {};

std::shared_ptr<ApplicationContext> build_application_context() { return std::make_shared<ApplicationContext>(); }

struct Builder::Impl {
  std::vector<Plugin> plugins;
  SharedState state;
  std::unique_ptr<Router> router;
  WindowEventHook hook;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder& Builder::plugin(Plugin p) {
  impl_->plugins.push_back(p);
  return *this;
}
Builder& Builder::manage(SharedState s) {
  impl_->state = std::move(s);
  return *this;
}
Builder& Builder::invoke_handler(Router r) {
  impl_->router = std::make_unique<Router>(std::move(r));
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook h) {
  impl_->hook = std::move(h);
  return *this;
}
void Builder::run(std::shared_ptr<ApplicationContext>) { throw std::runtime_error("no window shell in this build"); }

}  // namespace quenvart::shell
