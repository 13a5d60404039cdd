import { lazy, useEffect } from "react";
import { StartupGate } from "./views/startup/StartupGate";

const MainView = lazy(() => import("./views/MainView"));

// The engine command service is its own chunk, fetched once the root has mounted.
function preloadEngineService(): void {
  import("./services/scrapperService").catch((error) => {
    console.error("Failed to load the engine command service:", error);
  });
}

// The root view: the start-up gate, and behind it the router with its one
// route "/" (MainView). The project context loads only once the gate has opened.
export default function App() {
  useEffect(preloadEngineService, []);
  return (
    <StartupGate>
      <MainView />
    </StartupGate>
  );
}
