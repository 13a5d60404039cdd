// Records exchanged with the scraping engine. Keys are the engine's own
// (snake_case); the hidden flow parameters begin with two underscores.

export type ProxyType = "http" | "https" | "socks4" | "socks5";

export interface ProxyConfig {
  // The compiler passes a set-proxy block's type through as stored; the
  // engine's request reader accepts only the four ProxyType texts.
  proxy_type: string;
  host?: string;
  port?: number;
}

export interface BrowserConfig {
  headless: boolean;
  window_size?: [number, number];
  user_agent?: string;
  timeout?: number;
  proxy?: ProxyConfig | null;
}

export type FlowCondition = "true" | "false" | "always";

export interface FlowNextNode {
  targetId: string;
  condition: FlowCondition;
}

export interface FlowControl {
  hasNext: boolean;
  nextNodes: FlowNextNode[];
}

export type CommandParameters = Record<string, unknown>;

export interface CommandExecution {
  id?: string;
  command_name: string;
  parameters: CommandParameters;
}

export interface ScrapperRequest {
  commands: CommandExecution[];
  session_id?: string;
  browser_config?: BrowserConfig;
}

export interface ScrapperResponse {
  success: boolean;
  message: string;
  data: unknown;
  session_id: string | null;
}

export type ProgressStatus = "running" | "completed" | "failed" | "cancelled";

export interface ExecutionProgressEvent {
  session_id: string;
  block_id: string | null;
  command_name: string;
  status: ProgressStatus | string;
  progress: number;
  executed_commands: number;
  total_commands: number;
  message: string | null;
  loop_start_block_id: string | null;
  loop_index: number | null;
  loop_total: number | null;
  loop_value: string | null;
}

export type CommandType = "Navigation" | "Interaction" | "Extraction" | "Wait" | "Condition" | "Setup";

export type ParameterType = "String" | "Number" | "Boolean" | "Selector" | "Url" | "Timeout";

export interface CommandParameter {
  name: string;
  param_type: ParameterType | string;
  required: boolean;
  description: string;
  default_value: string | null;
}

export interface ScrapperCommand {
  name: string;
  description: string;
  parameters: CommandParameter[];
  command_type: CommandType | string;
}

export type AvailableCommands = Record<string, ScrapperCommand>;
