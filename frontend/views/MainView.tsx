import { BrowserRouter, Route, Routes } from "react-router";
import { MainLayout } from "./MainLayout";
import { ProjectProvider } from "./ProjectContext";

/**
 * Everything behind the start-up gate: the router with its one route "/",
 * the project context and the main layout. A chunk of its own, fetched once
 * the gate opens, so that the first screen waits only for the gate's code.
 */
export default function MainView() {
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
