import { useEffect, useState } from "react";
import { invoke } from "./services/shell";

// The root view. The start-up gate, router and main layout take this place.
export default function App() {
  const [greeting, setGreeting] = useState<string>("");
  useEffect(() => {
    invoke<string>("greet", { name: "Quenvart" }).then(setGreeting, () => setGreeting(""));
  }, []);
  return (
    <main className="min-h-screen bg-[#161616] text-[#f4f4f4] p-8">
      <h1 className="text-2xl font-light">Quenvart</h1>
      <p data-testid="greeting">{greeting}</p>
    </main>
  );
}
