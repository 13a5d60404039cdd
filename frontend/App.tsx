import { useEffect } from "react";
import { BrowserRouter, Route, Routes } from "react-router";
import { MainLayout } from "./views/MainLayout";
import { ProjectProvider } from "./views/ProjectContext";
import { StartupGate } from "./views/startup/StartupGate";

// The engine command service is its own chunk, fetched once the root has mounted.
function preloadEngineService(): void {
  import("./services/scrapperService").catch((error) => {
    console.error("Failed to load the engine command service:", error);
  });
}

// The root view: the start-up gate, and behind it the router with its one
// route "/". The project context loads only once the gate has opened.
export default function App() {
  useEffect(preloadEngineService, []);
  return (
    <StartupGate>
      <BrowserRouter>
        <Routes>
          <Route
            path="/"
            element={
              <ProjectProvider>
                <MainLayout />
              </ProjectProvider>
            }
          />
        </Routes>
      </BrowserRouter>
    </StartupGate>
  );
}
