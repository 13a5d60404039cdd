import { useEffect } from "react";
import { BrowserRouter, Route, Routes } from "react-router";
import { MainLayout } from "./views/MainLayout";
import { ProjectProvider } from "./views/ProjectContext";

// The engine command service is its own chunk, fetched once the root has mounted.
function preloadEngineService(): void {
  import("./services/scrapperService").catch((error) => {
    console.error("Failed to load the engine command service:", error);
  });
}

// The root view: the router with its one route "/". The start-up gate wraps
// the router here once it lands.
export default function App() {
  useEffect(preloadEngineService, []);
  return (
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
  );
}
