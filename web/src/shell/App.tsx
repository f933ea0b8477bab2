export function App() {
  return (
    <div data-testid="app-root" className="flex h-screen items-center justify-center bg-slate-50 text-slate-900">
      <h1 className="text-2xl font-semibold">Nembrook</h1>
    </div>
  );
}
